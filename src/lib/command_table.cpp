/*
 * Keeps rows in a map sorted by name, so names() and dispatcher() both walk them in name order,
 * not in order of add().
 */
#include "lib/command_table.hpp"

namespace vantor::desktop {

bool CommandTable::add(CommandDescriptor descriptor) {
  // Copied, not moved, so the stored row keeps its own name.
  std::string name = descriptor.name;
  return rows_.emplace(std::move(name), std::move(descriptor)).second;
}

const CommandDescriptor* CommandTable::find(std::string_view name) const {
  auto found = rows_.find(name);
  // Map nodes stay put, so this pointer survives later add() calls but not the table.
  return found == rows_.end() ? nullptr : &found->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  out.reserve(rows_.size());
  for (const auto& [name, row] : rows_) out.push_back(name);
  return out;
}

webview_host::IpcDispatcher CommandTable::dispatcher() const {
  webview_host::IpcDispatcher dispatcher;
  for (const auto& [name, row] : rows_) {
    // The mode picks which handler is read; the row helpers leave the other one empty.
    if (row.mode == CommandMode::inline_call) {
      dispatcher.add_inline(name, row.run_inline);
    } else {
      dispatcher.add_spawned(name, row.run_spawned);
    }
  }
  return dispatcher;
}

}  // namespace vantor::desktop
