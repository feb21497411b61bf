#include "platform/ndi/ndi_lib.h"

#include "platform/ndi/sim_network.h"

bool NDIlib_initialize() { return false; }

NDIlib_find_instance_t NDIlib_find_create_v2(const NDIlib_find_create_t*) { return nullptr; }
bool NDIlib_find_wait_for_sources(NDIlib_find_instance_t, uint32_t) { return false; }
const NDIlib_source_t* NDIlib_find_get_current_sources(NDIlib_find_instance_t,
                                                       uint32_t* p_no_sources) {
  *p_no_sources = 0;
  return nullptr;
}

NDIlib_recv_instance_t NDIlib_recv_create_v3(const NDIlib_recv_create_v3_t*) { return nullptr; }
void NDIlib_recv_destroy(NDIlib_recv_instance_t) {}

NDIlib_framesync_instance_t NDIlib_framesync_create(NDIlib_recv_instance_t) { return nullptr; }
void NDIlib_framesync_destroy(NDIlib_framesync_instance_t) {}
void NDIlib_framesync_capture_video(NDIlib_framesync_instance_t, NDIlib_video_frame_v2_t*,
                                    NDIlib_frame_format_type_e) {}
void NDIlib_framesync_free_video(NDIlib_framesync_instance_t, NDIlib_video_frame_v2_t*) {}
void NDIlib_framesync_capture_audio(NDIlib_framesync_instance_t, NDIlib_audio_frame_v2_t*, int, int,
                                    int) {}
void NDIlib_framesync_free_audio(NDIlib_framesync_instance_t, NDIlib_audio_frame_v2_t*) {}

void NDIlib_util_P216_to_V210(const NDIlib_video_frame_v2_t*, NDIlib_video_frame_v2_t*) {}
void NDIlib_util_audio_to_interleaved_32s_v2(const NDIlib_audio_frame_v2_t*,
                                             NDIlib_audio_frame_interleaved_32s_t*) {}

namespace ndi_sim {
void add_source(const std::string&, SourceFormat) {}
void remove_source(const std::string&) {}
void set_failure(Failure, bool) {}
void reset() {}
}  // namespace ndi_sim
