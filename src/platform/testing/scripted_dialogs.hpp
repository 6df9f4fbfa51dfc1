#pragma once

// File dialogs that answer from a queue the test fills, and remember what they were asked.

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/file_dialogs.hpp"

namespace vantor::platform::testing {

class ScriptedDialogs final : public FileDialogs {
public:
    // The next dialog of any kind gives this answer; with none queued it is dismissed.
    void answer(DialogAnswer next) {
        std::lock_guard lock(mutex_);
        answers_.push_back(std::move(next));
    }
    void choose(std::filesystem::path path) { answer(DialogAnswer(std::optional(std::move(path)))); }
    void dismiss() { answer(DialogAnswer(std::optional<std::filesystem::path>())); }

    DialogAnswer save_file(const std::string& proposed_name) override { return next("save:" + proposed_name); }
    DialogAnswer open_file(const FileFilter& filter) override {
        std::string asked = "open:" + filter.name;
        for (const auto& extension : filter.extensions) asked += " " + extension;
        return next(std::move(asked));
    }
    DialogAnswer pick_folder() override { return next("folder"); }

    // "save:<proposed name>", "open:<filter name> <ext>...", "folder", in call order.
    std::vector<std::string> asked() const {
        std::lock_guard lock(mutex_);
        return asked_;
    }

private:
    DialogAnswer next(std::string asked) {
        std::lock_guard lock(mutex_);
        asked_.push_back(std::move(asked));
        if (answers_.empty()) return DialogAnswer(std::optional<std::filesystem::path>());
        DialogAnswer out = std::move(answers_.front());
        answers_.pop_front();
        return out;
    }

    mutable std::mutex mutex_;
    std::deque<DialogAnswer> answers_;
    std::vector<std::string> asked_;
};

}  // namespace vantor::platform::testing
