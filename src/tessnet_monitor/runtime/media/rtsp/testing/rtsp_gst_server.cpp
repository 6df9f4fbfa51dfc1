// A real RTSP server for the client's tests, on GStreamer's RTSP server library, bound to
// 127.0.0.1 on a free port: "/baseline" (x264 baseline, no B-frames) and "/bframes" (main
// profile with B-frames), both 320x240 from a test source, each with an audio stream listed
// before the video. Prints "listening on port N" once it serves. "/cam" serves the baseline
// stream as a camera a vehicle reports, "/gop300" the same with a key frame only every 10 s,
// "/shared" that one without the audio, for viewers that share it.
// Every TEARDOWN is printed as "teardown <path>".
// SIGUSR1 drops the next few RTP packets of the video, a gap its clients must get over.
// With --drop-first N the first N video packets after each PLAY are dropped: its viewer
// starts without the key frame, as one that joins a running stream does.
//
//   --auth none|basic|digest  --user U  --password P  --drop-first N

#include <glib-unix.h>
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

const char* const audio =
    "audiotestsrc is-live=true wave=silence ! audioconvert ! audio/x-raw,rate=8000,channels=1 ! "
    "rtpL16pay name=pay0 pt=97 ";
const char* const video_source =
    "videotestsrc is-live=true pattern=ball ! video/x-raw,width=320,height=240,framerate=30/1 ! ";

// Video packets still to be dropped; SIGUSR1 adds a few.
std::atomic<int> packets_to_drop{0};
constexpr int packets_per_signal = 3;
int drop_first = 0;

GstPadProbeReturn drop_packets(GstPad*, GstPadProbeInfo*, gpointer) {
    int left = packets_to_drop.load();
    while (left > 0) {
        if (packets_to_drop.compare_exchange_weak(left, left - 1)) return GST_PAD_PROBE_DROP;
    }
    return GST_PAD_PROBE_OK;
}

gboolean on_drop_signal(gpointer) {
    packets_to_drop += packets_per_signal;
    std::printf("dropping %d packets\n", packets_per_signal);
    std::fflush(stdout);
    return G_SOURCE_CONTINUE;
}

void on_media_constructed(GstRTSPMediaFactory*, GstRTSPMedia* media, gpointer) {
    GstElement* bin = gst_rtsp_media_get_element(media);
    GstElement* payloader = gst_bin_get_by_name(GST_BIN(bin), "pay1");
    if (payloader == nullptr) payloader = gst_bin_get_by_name(GST_BIN(bin), "pay0");  // video alone
    if (payloader != nullptr) {
        if (GstPad* pad = gst_element_get_static_pad(payloader, "src")) {
            gst_pad_add_probe(pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                              drop_packets, nullptr, nullptr);
            gst_object_unref(pad);
        }
        gst_object_unref(payloader);
    }
    gst_object_unref(bin);
}

void mount(GstRTSPMountPoints* mounts, const char* path, const std::string& encoder, bool guarded,
           bool with_audio = true) {
    GstRTSPMediaFactory* factory = gst_rtsp_media_factory_new();
    // GStreamer numbers the payloaders of a pipeline's streams from pay0 in order.
    const std::string launch = "( " + std::string(with_audio ? audio : "") + video_source + encoder +
                               " ! rtph264pay name=" + (with_audio ? "pay1" : "pay0") + " pt=96 config-interval=-1 )";
    gst_rtsp_media_factory_set_launch(factory, launch.c_str());
    gst_rtsp_media_factory_set_shared(factory, TRUE);
    gst_rtsp_media_factory_set_protocols(factory, GST_RTSP_LOWER_TRANS_TCP);
    g_signal_connect(factory, "media-constructed", G_CALLBACK(on_media_constructed), nullptr);
    if (guarded) {
        gst_rtsp_media_factory_add_role(factory, "viewer", GST_RTSP_PERM_MEDIA_FACTORY_ACCESS, G_TYPE_BOOLEAN, TRUE,
                                        GST_RTSP_PERM_MEDIA_FACTORY_CONSTRUCT, G_TYPE_BOOLEAN, TRUE, nullptr);
    }
    gst_rtsp_mount_points_add_factory(mounts, path, factory);
}

void on_teardown(GstRTSPClient*, GstRTSPContext* context, gpointer) {
    const char* path = context != nullptr && context->uri != nullptr ? context->uri->abspath : "";
    std::printf("teardown %s\n", path != nullptr ? path : "");
    std::fflush(stdout);
}

void on_play(GstRTSPClient*, GstRTSPContext*, gpointer) {
    if (drop_first > 0) packets_to_drop = drop_first;
}

void on_client(GstRTSPServer*, GstRTSPClient* client, gpointer) {
    g_signal_connect(client, "teardown-request", G_CALLBACK(on_teardown), nullptr);
    g_signal_connect(client, "play-request", G_CALLBACK(on_play), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    gst_init(&argc, &argv);
    std::string auth_mode = "none", user = "viewer", password = "secret";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view arg = argv[i];
        if (arg == "--auth") auth_mode = argv[i + 1];
        else if (arg == "--user") user = argv[i + 1];
        else if (arg == "--password") password = argv[i + 1];
        else if (arg == "--drop-first") drop_first = std::atoi(argv[i + 1]);
    }
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_unix_signal_add(SIGUSR1, on_drop_signal, nullptr);
    GstRTSPServer* server = gst_rtsp_server_new();
    gst_rtsp_server_set_address(server, "127.0.0.1");
    gst_rtsp_server_set_service(server, "0");

    const bool guarded = auth_mode != "none";
    if (guarded) {
        GstRTSPAuth* auth = gst_rtsp_auth_new();
        GstRTSPToken* token =
            gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING, "viewer", nullptr);
        if (auth_mode == "digest") {
            gst_rtsp_auth_set_supported_methods(auth, GST_RTSP_AUTH_DIGEST);
            gst_rtsp_auth_add_digest(auth, user.c_str(), password.c_str(), token);
        } else {
            gchar* basic = gst_rtsp_auth_make_basic(user.c_str(), password.c_str());
            gst_rtsp_auth_add_basic(auth, basic, token);
            g_free(basic);
        }
        gst_rtsp_token_unref(token);
        gst_rtsp_server_set_auth(server, auth);
        g_object_unref(auth);
    }

    GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(server);
    mount(mounts, "/baseline",
          "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=15 ! video/x-h264,profile=baseline", guarded);
    mount(mounts, "/bframes",
          "x264enc speed-preset=ultrafast bframes=2 b-adapt=false key-int-max=15 ! video/x-h264,profile=main", guarded);
    mount(mounts, "/cam", "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=15 ! video/x-h264,profile=baseline",
          guarded);
    // A camera with a long group of pictures: a key frame every 10 s.
    mount(mounts, "/gop300",
          "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=300 ! video/x-h264,profile=baseline", guarded);
    // The same camera without audio, for viewers that share it: a viewer sets up the video
    // alone, and GStreamer fails a shared pipeline whose other stream nobody set up.
    mount(mounts, "/shared",
          "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=300 ! video/x-h264,profile=baseline", guarded,
          false);
    g_object_unref(mounts);
    g_signal_connect(server, "client-connected", G_CALLBACK(on_client), nullptr);

    if (gst_rtsp_server_attach(server, nullptr) == 0) {
        std::fprintf(stderr, "cannot attach the RTSP server\n");
        return 1;
    }
    std::printf("listening on port %d\n", gst_rtsp_server_get_bound_port(server));
    std::fflush(stdout);
    g_main_loop_run(loop);
    return 0;
}
