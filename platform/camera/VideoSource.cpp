#include "camera/VideoSource.h"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/utils/result.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

namespace camera {

namespace {

// How long open() waits for PipeWire to take the node in.
constexpr int kOpenTimeoutSeconds = 5;
// A cycle this much before the period is up still sends a frame: cycles of another node's
// pace fall a little either side of it.
constexpr int64_t kPeriodSlackNs = 5 * 1000 * 1000;

spa_video_format spaFormat(PixelFormat format) {
    switch (format) {
    case PixelFormat::BGRx:
        return SPA_VIDEO_FORMAT_BGRx;
    case PixelFormat::I420:
        return SPA_VIDEO_FORMAT_I420;
    case PixelFormat::YUY2:
        return SPA_VIDEO_FORMAT_YUY2;
    }
    return SPA_VIDEO_FORMAT_UNKNOWN;
}

bool pixelFormat(uint32_t format, PixelFormat* out) {
    for (PixelFormat f : {PixelFormat::BGRx, PixelFormat::I420, PixelFormat::YUY2}) {
        if (format == uint32_t(spaFormat(f))) {
            *out = f;
            return true;
        }
    }
    return false;
}

void initialiseLibrary() {
    static std::once_flag s_once;
    std::call_once(s_once, [] { pw_init(nullptr, nullptr); });
}

} // namespace

std::string optionsProblem(const SourceOptions& options) {
    if (options.width < 16 || options.width > 4096 || options.width % 8 != 0 ||
        options.height < 16 || options.height > 4096 || options.height % 2 != 0) {
        return "the camera's size must be a width divisible by 8 and an even height, each "
               "from 16 to 4096 pixels: " +
               std::to_string(options.width) + "x" + std::to_string(options.height);
    }
    if (options.rateNumerator < 1 || options.rateDenominator < 1 ||
        options.rateNumerator > 240 * options.rateDenominator) {
        return "the camera's frame rate must be from a fraction of one to 240 a second";
    }
    if (options.name.empty()) {
        return "the camera needs a name";
    }
    return {};
}

// The PipeWire side. Everything named pw_ or spa_ is used with the thread loop's lock held
// (callbacks run on its thread, which holds it); the frame and the status have a lock of
// their own, so that publish() and status() never wait on PipeWire.
struct VideoSource::Impl {
    explicit Impl(const SourceOptions& o)
        : options(o), latest(size_t(o.width) * size_t(o.height), 0xFF000000u | o.key) {}

    bool start(std::string* error);
    void stop();

    // Callbacks on the loop's thread.
    void onStateChanged(pw_stream_state state, const char* message);
    void onParamChanged(uint32_t id, const spa_pod* param);
    void onProcess();
    void onAddBuffer(pw_buffer* buffer);
    void onRemoveBuffer(pw_buffer* buffer);
    void onTimer();
    void onCoreError(uint32_t id, int result, const char* message);
    void setLost(const std::string& why);
    // Nanoseconds from one frame to the next at the camera's rate.
    int64_t period() const {
        return int64_t(SPA_NSEC_PER_SEC) * options.rateDenominator / options.rateNumerator;
    }

    const SourceOptions options;
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    spa_hook coreListener{};
    pw_stream* stream = nullptr;
    spa_hook streamListener{};
    spa_source* timer = nullptr;
    bool settled = false;  // open's wait is over: the node exists, or it failed
    bool stopping = false; // stop() is taking everything down: callbacks do nothing
    PixelFormat format = PixelFormat::BGRx; // negotiated; valid while hasFormat
    bool hasFormat = false;
    uint64_t sequence = 0;
    int64_t lastSent = 0; // ns on the monotonic clock, when the last frame went; 0: none yet

    Rect whole() const { return {0, 0, options.width, options.height}; }

    // A buffer PipeWire gave the stream, and the part of `latest` it does not hold yet: each
    // buffer keeps the picture it was sent with, so a frame that changed only a little is
    // written into it only where it changed since.
    struct BufferState {
        pw_buffer* buffer = nullptr; // PipeWire's
        Rect stale;
    };

    mutable std::mutex mutex;     // guards what follows
    std::vector<uint32_t> latest; // opaque, width words a row
    std::vector<BufferState> buffers;
    Status status;
};

namespace {

const pw_stream_events s_streamEvents = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = [](void* data, pw_stream_state, pw_stream_state state,
                              const char* message) {
        static_cast<VideoSource::Impl*>(data)->onStateChanged(state, message);
    };
    events.param_changed = [](void* data, uint32_t id, const spa_pod* param) {
        static_cast<VideoSource::Impl*>(data)->onParamChanged(id, param);
    };
    events.process = [](void* data) { static_cast<VideoSource::Impl*>(data)->onProcess(); };
    events.add_buffer = [](void* data, pw_buffer* buffer) {
        static_cast<VideoSource::Impl*>(data)->onAddBuffer(buffer);
    };
    events.remove_buffer = [](void* data, pw_buffer* buffer) {
        static_cast<VideoSource::Impl*>(data)->onRemoveBuffer(buffer);
    };
    return events;
}();

const pw_core_events s_coreEvents = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.error = [](void* data, uint32_t id, int, int result, const char* message) {
        static_cast<VideoSource::Impl*>(data)->onCoreError(id, result, message);
    };
    return events;
}();

} // namespace

bool VideoSource::Impl::start(std::string* error) {
    initialiseLibrary();
    loop = pw_thread_loop_new("mimlet-camera", nullptr);
    if (!loop) {
        *error = std::string("cannot start PipeWire's loop: ") + std::strerror(errno);
        return false;
    }
    context = pw_context_new(pw_thread_loop_get_loop(loop), nullptr, 0);
    if (!context) {
        *error = std::string("cannot start PipeWire: ") + std::strerror(errno);
        return false;
    }
    if (pw_thread_loop_start(loop) != 0) {
        *error = "cannot start PipeWire's thread";
        return false;
    }
    pw_thread_loop_lock(loop);
    core = pw_context_connect(context, nullptr, 0);
    if (!core) {
        const int nError = errno;
        pw_thread_loop_unlock(loop);
        *error = nError == ENOENT || nError == ECONNREFUSED || nError == EHOSTDOWN
                     ? "PipeWire is not running"
                     : std::string("cannot connect to PipeWire: ") + std::strerror(nError);
        return false;
    }
    pw_core_add_listener(core, &coreListener, &s_coreEvents, this);
    timer = pw_loop_add_timer(
        pw_thread_loop_get_loop(loop),
        [](void* data, uint64_t) { static_cast<Impl*>(data)->onTimer(); }, this);

    stream = pw_stream_new(core, options.name.c_str(),
                           pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_TYPE,
                                             "Video", PW_KEY_MEDIA_ROLE, "Camera", PW_KEY_NODE_NAME,
                                             options.name.c_str(), PW_KEY_NODE_DESCRIPTION,
                                             options.name.c_str(), nullptr));
    if (!stream) {
        pw_thread_loop_unlock(loop);
        *error = std::string("PipeWire refused the camera's stream: ") + std::strerror(errno);
        return false;
    }
    pw_stream_add_listener(stream, &streamListener, &s_streamEvents, this);

    // One format offer: the picture's size and rate, in any of the pixel formats, BGRx first.
    uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    spa_rectangle size{uint32_t(options.width), uint32_t(options.height)};
    spa_fraction rate{uint32_t(options.rateNumerator), uint32_t(options.rateDenominator)};
    const spa_pod* params[1];
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(4, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx,
                               SPA_VIDEO_FORMAT_I420, SPA_VIDEO_FORMAT_YUY2),
        SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate,
        SPA_POD_Fraction(&rate)));
    const int nResult = pw_stream_connect(
        stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
        pw_stream_flags(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
    if (nResult < 0) {
        pw_thread_loop_unlock(loop);
        *error = std::string("PipeWire refused the camera's stream: ") + spa_strerror(nResult);
        return false;
    }

    // The node exists once the stream is paused; an error or a lost server ends the wait too.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(kOpenTimeoutSeconds);
    while (!settled && std::chrono::steady_clock::now() < deadline) {
        pw_thread_loop_timed_wait(loop, 1);
    }
    pw_thread_loop_unlock(loop);
    const Status now = [this] {
        std::lock_guard<std::mutex> lock(mutex);
        return status;
    }();
    if (now.lost) {
        *error = now.error;
        return false;
    }
    if (!settled) {
        *error = "PipeWire did not take the camera in within " +
                 std::to_string(kOpenTimeoutSeconds) + " seconds";
        return false;
    }
    return true;
}

void VideoSource::Impl::stop() {
    if (!loop) {
        return;
    }
    // The thread stops first; then nothing else runs the callbacks that use what goes next.
    pw_thread_loop_stop(loop);
    // The destruction below calls some callbacks here: they do nothing.
    stopping = true;
    if (stream) {
        pw_stream_destroy(stream);
        stream = nullptr;
    }
    if (timer) {
        pw_loop_destroy_source(pw_thread_loop_get_loop(loop), timer);
        timer = nullptr;
    }
    if (core) {
        pw_core_disconnect(core);
        core = nullptr;
    }
    if (context) {
        pw_context_destroy(context);
        context = nullptr;
    }
    pw_thread_loop_destroy(loop);
    loop = nullptr;
}

void VideoSource::Impl::setLost(const std::string& why) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!status.lost) {
            status.lost = true;
            status.error = why;
        }
        status.streaming = false;
    }
    if (timer) {
        pw_loop_update_timer(pw_thread_loop_get_loop(loop), timer, nullptr, nullptr, false);
    }
    settled = true;
    pw_thread_loop_signal(loop, false);
}

void VideoSource::Impl::onCoreError(uint32_t id, int result, const char* message) {
    // An error on the core itself ends the connection: the server went, or refused us.
    if (id != PW_ID_CORE || stopping) {
        return;
    }
    setLost(result == -EPIPE
                ? std::string("PipeWire went away")
                : std::string("PipeWire: ") + (message ? message : spa_strerror(result)));
}

void VideoSource::Impl::onStateChanged(pw_stream_state state, const char* message) {
    if (stopping) {
        return;
    }
    switch (state) {
    case PW_STREAM_STATE_ERROR:
        setLost(std::string("PipeWire stopped the camera: ") + (message ? message : "error"));
        return;
    case PW_STREAM_STATE_UNCONNECTED:
        setLost("PipeWire disconnected the camera");
        return;
    case PW_STREAM_STATE_CONNECTING:
        return;
    case PW_STREAM_STATE_PAUSED: {
        pw_loop_update_timer(pw_thread_loop_get_loop(loop), timer, nullptr, nullptr, false);
        std::lock_guard<std::mutex> lock(mutex);
        status.nodeId = pw_stream_get_node_id(stream);
        status.streaming = false;
        break;
    }
    case PW_STREAM_STATE_STREAMING: {
        // A tick at once, then one every period.
        const int64_t nPeriod = period();
        timespec interval{time_t(nPeriod / SPA_NSEC_PER_SEC), long(nPeriod % SPA_NSEC_PER_SEC)};
        timespec first{0, 1};
        pw_loop_update_timer(pw_thread_loop_get_loop(loop), timer, &first, &interval, false);
        std::lock_guard<std::mutex> lock(mutex);
        status.streaming = true;
        status.format = format;
        break;
    }
    }
    settled = true;
    pw_thread_loop_signal(loop, false);
}

void VideoSource::Impl::onParamChanged(uint32_t id, const spa_pod* param) {
    if (param == nullptr || id != SPA_PARAM_Format) {
        return;
    }
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) < 0 || !pixelFormat(info.format, &format) ||
        int(info.size.width) != options.width || int(info.size.height) != options.height) {
        hasFormat = false;
        pw_stream_set_error(stream, -EINVAL, "the camera offers no such format");
        return;
    }
    hasFormat = true;
    {
        std::lock_guard<std::mutex> lock(mutex);
        status.format = format;
        // What a buffer held was in the old layout.
        for (BufferState& state : buffers) {
            state.stale = whole();
        }
    }
    uint8_t buffer[512];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    const spa_pod* params[2];
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
        SPA_PARAM_BUFFERS_size, SPA_POD_Int(int(frameBytes(format, options.width, options.height))),
        SPA_PARAM_BUFFERS_stride, SPA_POD_Int(rowBytes(format, options.width))));
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
        SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
    pw_stream_update_params(stream, params, 2);
}

void VideoSource::Impl::onAddBuffer(pw_buffer* buffer) {
    std::lock_guard<std::mutex> lock(mutex);
    buffers.push_back({buffer, whole()});
}

void VideoSource::Impl::onRemoveBuffer(pw_buffer* buffer) {
    std::lock_guard<std::mutex> lock(mutex);
    std::erase_if(buffers, [buffer](const BufferState& state) { return state.buffer == buffer; });
}

void VideoSource::Impl::onTimer() {
    // Driving the graph: one cycle at each tick. A stream another node drives is called
    // at that node's rate instead.
    if (stream && pw_stream_is_driving(stream)) {
        pw_stream_trigger_process(stream);
    }
}

void VideoSource::Impl::onProcess() {
    // Driven by another node (a reader's graph run by a sound card or PipeWire's own timer),
    // the stream is asked at that node's pace, often twice the camera's: a cycle that comes
    // sooner than a period after the last frame sends none, so readers get the camera's rate.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t nNow = SPA_TIMESPEC_TO_NSEC(&now);
    if (!pw_stream_is_driving(stream) && lastSent != 0 &&
        nNow - lastSent < period() - kPeriodSlackNs) {
        return;
    }
    pw_buffer* pBuffer = pw_stream_dequeue_buffer(stream);
    if (!pBuffer) {
        return; // the consumer holds every buffer: this tick is skipped
    }
    spa_buffer* pSpa = pBuffer->buffer;
    spa_data& data = pSpa->datas[0];
    const size_t nBytes = frameBytes(format, options.width, options.height);
    if (!hasFormat || data.data == nullptr || data.maxsize < nBytes) {
        data.chunk->size = 0;
        pw_stream_queue_buffer(stream, pBuffer);
        return;
    }
    {
        // Only what changed since this buffer was last sent is converted into it; a buffer
        // the stream has not seen added is written whole.
        std::lock_guard<std::mutex> lock(mutex);
        Rect stale = whole();
        BufferState* pState = nullptr;
        for (BufferState& state : buffers) {
            if (state.buffer == pBuffer) {
                pState = &state;
                stale = state.stale;
            }
        }
        convertArea(latest.data(), options.width, options.height, format, stale,
                    static_cast<uint8_t*>(data.data));
        if (pState) {
            pState->stale = {};
        }
        ++status.framesSent;
    }
    data.chunk->offset = 0;
    data.chunk->size = uint32_t(nBytes);
    data.chunk->stride = rowBytes(format, options.width);
    data.chunk->flags = 0;
    lastSent = nNow;
    if (auto* pHeader = static_cast<spa_meta_header*>(
            spa_buffer_find_meta_data(pSpa, SPA_META_Header, sizeof(spa_meta_header)))) {
        pHeader->pts = nNow;
        pHeader->flags = 0;
        pHeader->seq = sequence++;
        pHeader->dts_offset = 0;
    }
    pw_stream_queue_buffer(stream, pBuffer);
}

VideoSource::VideoSource(const SourceOptions& options)
    : m_options(options), m_pImpl(std::make_unique<Impl>(options)) {}

VideoSource::~VideoSource() {
    m_pImpl->stop();
}

std::unique_ptr<VideoSource> VideoSource::open(const SourceOptions& options, std::string* error) {
    if (std::string problem = optionsProblem(options); !problem.empty()) {
        *error = problem;
        return nullptr;
    }
    std::unique_ptr<VideoSource> pSource(new VideoSource(options));
    if (!pSource->m_pImpl->start(error)) {
        return nullptr; // the destructor stops what started
    }
    return pSource;
}

bool VideoSource::publish(const uint32_t* pixels, int width, int height, int stride) {
    return publishChange(pixels, width, height, stride, {0, 0, width, height});
}

bool VideoSource::publishChange(const uint32_t* pixels, int width, int height, int stride,
                                const Rect& changed) {
    if (width != m_options.width || height != m_options.height ||
        stride < width * int(sizeof(uint32_t))) {
        return false;
    }
    const Rect area{std::max(changed.x0, 0), std::max(changed.y0, 0), std::min(changed.x1, width),
                    std::min(changed.y1, height)};
    if (area.empty()) {
        return true;
    }
    std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    overKeyArea(pixels, width, stride, m_options.key, area, m_pImpl->latest.data());
    for (Impl::BufferState& state : m_pImpl->buffers) {
        state.stale = joined(state.stale, area);
    }
    return true;
}

VideoSource::Status VideoSource::status() const {
    std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    return m_pImpl->status;
}

} // namespace camera
