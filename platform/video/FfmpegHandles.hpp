/*
 * Gives four libav object types owning handles by pairing each with a free function that takes a
 * plain pointer.
 */
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
}

#include "platform/base/UniqueHandle.hpp"

namespace varnox::platform {

// libavcodec frees most of its objects through a pointer to the pointer.
namespace detail {
// The library nulls only this by-value copy, not the pointer the caller holds.
inline void freeCodecContext(AVCodecContext* context) { avcodec_free_context(&context); }
inline void freeFrame(AVFrame* frame) { av_frame_free(&frame); }
inline void freePacket(AVPacket* packet) { av_packet_free(&packet); }
// Drops one reference; the bytes live on while another, such as a packet's, remains.
inline void freeBuffer(AVBufferRef* buffer) { av_buffer_unref(&buffer); }
}  // namespace detail

using CodecContextHandle = UniqueHandle<AVCodecContext, &detail::freeCodecContext>;
using FrameHandle = UniqueHandle<AVFrame, &detail::freeFrame>;
using PacketHandle = UniqueHandle<AVPacket, &detail::freePacket>;
using BufferHandle = UniqueHandle<AVBufferRef, &detail::freeBuffer>;

}  // namespace varnox::platform
