/*
 * Holds the enum naming rules to the generated descriptors of the open profiles, in both
 * directions. One test goes from number to variant name through a table of expected names. The
 * other goes from protobuf name to number, with exact hits and near misses on a single enum.
 */
#include "tessnet-profiles/codec/enum_names.hpp"

#include <gtest/gtest.h>

#include "org/tessnet/media/v1/camera.pb.h"
#include "org/tessnet/media/v1/media_asset.pb.h"
#include "org/tessnet/media/v1/media_file.pb.h"
#include "org/tessnet/shell/v1/shell.pb.h"
#include "org/tessnet/system/v1/system.pb.h"
#include "org/tessnet/telemetry/v1/telemetry.pb.h"

namespace tessnet::profiles {
namespace {

namespace pb = google::protobuf;

// Every enum of the open profiles with its variant names in number order: the names the
// diagnostic text must print.
TEST(EnumNames, VariantNamesOfEveryOpenProfileEnum) {
    // A name's position in `variants` is its enum number, so this table only fits enums numbered
    // from 0 without gaps.
    struct Case {
        const pb::EnumDescriptor* type;
        std::vector<std::string> variants;
    };
    const Case cases[] = {
        {org::tessnet::telemetry::v1::MetricQuality_descriptor(),
         {"Unspecified", "MetricValid", "MetricStale", "MetricInvalid", "MetricUnavailable"}},
        {org::tessnet::system::v1::ClockSyncError_descriptor(),
         {"ClockSyncUnspecified", "ClockSyncOk", "ClockSyncInvalidRequest", "ClockSyncArmedBlocked",
          "ClockSyncOutOfRange", "ClockSyncHelperUnavailable", "ClockSyncInternalError"}},
        {org::tessnet::shell::v1::ShellError_descriptor(),
         {"Unspecified", "ShellOk", "ShellDisabled", "ShellInvalidRequest", "ShellBusy",
          "ShellSessionNotFound", "ShellSessionMismatch", "ShellNotRunning",
          "ShellPermissionDenied", "ShellUnavailable", "ShellIoError"}},
        {org::tessnet::media::v1::MediaError_descriptor(),
         {"Unspecified", "MediaOk", "MediaInvalidRequest", "MediaCameraUnavailable",
          "MediaUnsupported", "MediaBusy", "MediaOperationFailed", "MediaTimeout",
          "MediaInternalError", "MediaPermissionDenied", "MediaNotFound", "MediaIntegrityError",
          "MediaNoSpace"}},
        {org::tessnet::media::v1::MediaAssetKind_descriptor(),
         {"Unspecified", "MediaPhoto", "MediaThumbnail", "MediaVideo"}},
        {org::tessnet::media::v1::MediaTransferStatus_descriptor(),
         {"MediaTransferStateUnspecified", "MediaTransferOpen", "MediaTransferComplete",
          "MediaTransferCancelled", "MediaTransferFailed"}},
        {org::tessnet::media::v1::MediaFileEntryType_descriptor(),
         {"MediaFileEntryUnspecified", "MediaFile", "MediaDirectory"}},
    };
    for (const Case& c : cases) {
        // The count is asserted before the loop because the loop indexes `variants` by number. An
        // enum value added without a table entry stops the test here rather than reading past the
        // vector.
        ASSERT_EQ(c.type->value_count(), static_cast<int>(c.variants.size())) << c.type->name();
        for (int number = 0; number < c.type->value_count(); ++number) {
            EXPECT_EQ(variant_name(*c.type, number), c.variants[static_cast<std::size_t>(number)])
                << c.type->name() << " " << number;
        }
        // The longest enum in the table ends at 12, so 1000 is unnamed in all of them and must
        // give nothing rather than a made-up name.
        EXPECT_EQ(variant_name(*c.type, 1000), std::nullopt);
    }
}

TEST(EnumNames, ProtobufNameLookupIsExact) {
    const pb::EnumDescriptor& media_error = *org::tessnet::media::v1::MediaError_descriptor();
    EXPECT_EQ(number_from_protobuf_name(media_error, "MEDIA_BUSY"), 5);
    EXPECT_EQ(number_from_protobuf_name(media_error, "MEDIA_NO_SPACE"), 12);
    EXPECT_EQ(number_from_protobuf_name(media_error, "MEDIA_ERROR_UNSPECIFIED"), 0);
    // The misses cover wrong case, a trailing and a leading space, a cut-off name, the variant
    // form, a name from another enum and the empty text. A lookup that folded case, trimmed or
    // matched prefixes would accept at least one of them.
    for (const char* miss :
         {"media_busy", "MEDIA_BUSY ", " MEDIA_BUSY", "MEDIA_BUS", "MediaBusy", "SHELL_BUSY", ""}) {
        EXPECT_EQ(number_from_protobuf_name(media_error, miss), std::nullopt) << miss;
    }
}

}  // namespace
}  // namespace tessnet::profiles
