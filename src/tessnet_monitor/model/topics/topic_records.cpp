#include "tessnet_monitor/model/topics/topic_records.hpp"
#include "tessnet_monitor/model/topics/visual_sample_record.hpp"

namespace tessnet_monitor::model {

TessnetVisualSampleSnapshot stored_visual_sample(const TessnetVisualSampleSnapshot& event_form) {
    TessnetVisualSampleSnapshot stored = event_form;
    stored.data_truncated = event_form.data_base64.size() > kStoredVisualPayloadBytes;
    // A cut preview gets its own buffer: kept until the next sample (or long after its
    // vehicle is gone), it must not hold the whole sample's megabytes.
    if (stored.data_truncated || event_form.data_base64.held_bytes() > kStoredVisualPayloadBytes) {
        stored.data_base64 = event_form.data_base64.copy_of_first(kStoredVisualPayloadBytes);
    }
    return stored;
}

}  // namespace tessnet_monitor::model

VANTOR_RECORD_INSTANTIATE_WRITERS(tessnet_monitor::model::TessnetTopicDescriptor);
VANTOR_RECORD_INSTANTIATE_WRITERS(tessnet_monitor::model::TessnetTopicListSnapshot);
VANTOR_RECORD_INSTANTIATE_WRITERS(tessnet_monitor::model::TessnetTopicSubscriptionSnapshot);
VANTOR_RECORD_INSTANTIATE_WRITERS(tessnet_monitor::model::TessnetTopicSampleSnapshot);
VANTOR_RECORD_INSTANTIATE_WRITERS(tessnet_monitor::model::TessnetVisualSampleSnapshot);
