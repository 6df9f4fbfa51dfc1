#include "tessnet_monitor/model/snapshot/snapshot_text.hpp"

#include "record/record.hpp"
#include "tessnet_monitor/model/snapshot/snapshot_builder.hpp"

namespace tessnet_monitor::model {

std::string_view SnapshotText::write(MonitorState& state) {
    take_monitor_snapshot(state, record_);
    return write(record_);
}

std::string_view SnapshotText::write(const TessnetMonitorSnapshot& snapshot) {
    const std::size_t last = text_.size();
    text_.clear();  // the capacity stays
    if (text_.capacity() < room_for(last)) text_.reserve(room_for(last));
    vantor::record::append_text(text_, snapshot);
    // A fleet that shrank to less than half leaves no more than its own text's room held.
    if (text_.capacity() > 2 * room_for(text_.size())) {
        std::string kept;
        kept.reserve(room_for(text_.size()));
        kept.assign(text_);
        text_.swap(kept);
    }
    return text_;
}

}  // namespace tessnet_monitor::model
