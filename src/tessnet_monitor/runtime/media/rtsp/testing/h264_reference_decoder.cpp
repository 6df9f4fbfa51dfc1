// GStreamer's own decode of an H.264 Annex B byte stream, for tests that hold another
// decoder's pictures against it: every picture as packed RGB, width x height x 3 bytes,
// on standard output, in presentation order.
//
//   h264_reference_decoder FILE WIDTH HEIGHT

#include <gst/gst.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    // Runs before the argument count is tested because GStreamer takes its own options out of
    // argv.
    gst_init(&argc, &argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: h264_reference_decoder FILE WIDTH HEIGHT\n");
        return 2;
    }
    // atoi gives 0 for text that is not a number, which the test below then refuses.
    const int width = std::atoi(argv[2]);
    const int height = std::atoi(argv[3]);
    if (width <= 0 || height <= 0) {
        std::fprintf(stderr, "width and height must be positive\n");
        return 2;
    }
    // The caps after videoscale force the requested size whatever the stream's own. sync=false
    // writes pictures as soon as they are decoded instead of at their presentation times.
    // Descriptor 1 carries picture bytes, so messages go to stderr.
    const std::string launch = "filesrc name=in ! h264parse ! avdec_h264 ! videoconvert ! videoscale ! "
                               "video/x-raw,format=RGB,width=" + std::to_string(width) +
                               ",height=" + std::to_string(height) + " ! fdsink fd=1 sync=false";
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(launch.c_str(), &error);
    // gst_parse_launch can set an error and still return a pipeline, so both are tested.
    if (pipeline == nullptr || error != nullptr) {
        std::fprintf(stderr, "cannot build the pipeline: %s\n", error != nullptr ? error->message : "unknown");
        return 1;
    }
    GstElement* source = gst_bin_get_by_name(GST_BIN(pipeline), "in");
    // Set as a property and not put in the launch text, where spaces or "!" in a path would be
    // read as pipeline syntax.
    g_object_set(source, "location", argv[1], nullptr);
    gst_object_unref(source);

    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    // Waits without a time limit until the stream ends or fails.
    GstMessage* message = gst_bus_timed_pop_filtered(bus, GST_CLOCK_TIME_NONE,
                                                     static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    int status = 0;
    if (message != nullptr && GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError* failure = nullptr;
        gst_message_parse_error(message, &failure, nullptr);
        std::fprintf(stderr, "decoding failed: %s\n", failure != nullptr ? failure->message : "unknown");
        if (failure != nullptr) g_error_free(failure);
        status = 1;
    }
    if (message != nullptr) gst_message_unref(message);
    gst_object_unref(bus);
    // A pipeline must be back in the NULL state before its last reference is dropped.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return status;
}
