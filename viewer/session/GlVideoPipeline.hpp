#pragma once

#include <QOpenGLExtraFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLVertexArrayObject>
#include <array>
#include <memory>

#include "platform/video/DecodedPicture.hpp"
#include "viewer/session/VideoGeometry.hpp"

class QOpenGLContext;

namespace varnox {

// The GPU side of drawing decoded pictures in one OpenGL context: a texture
// per plane (Y, Cb, Cr, each of one 8-bit channel at its plane's size) and
// a shader that converts BT.709 YCbCr, limited or full range, to RGB over a
// quad scaled and moved in clip space. Every call needs its context current.
// At one texel per pixel on whole pixels the linear filter reads each
// texel as it is, so such a picture is shown exactly.
class GlVideoPipeline {
 public:
  // Nothing when the context cannot build the shaders.
  static std::unique_ptr<GlVideoPipeline> create(QOpenGLContext& context);
  ~GlVideoPipeline();
  GlVideoPipeline(const GlVideoPipeline&) = delete;
  GlVideoPipeline& operator=(const GlVideoPipeline&) = delete;

  // Copies the picture's planes into the textures, unless it is the picture
  // copied last (a redraw of the same picture uploads nothing).
  void upload(const std::shared_ptr<const platform::DecodedPicture>& picture);
  // Clears the target to black and draws the uploaded picture's quad.
  void draw(const ClipQuad& quad, bool fullRange);
  void clear();

 private:
  GlVideoPipeline() = default;
  bool build(QOpenGLContext& context);

  QOpenGLExtraFunctions gl_;
  QOpenGLShaderProgram program_;
  QOpenGLVertexArrayObject vertexArray_;
  std::array<GLuint, 3> textures_{};
  std::array<std::array<int, 2>, 3> textureSizes_{};
  std::shared_ptr<const platform::DecodedPicture> uploaded_;
  int scaleLocation_ = -1;
  int offsetLocation_ = -1;
  int fullRangeLocation_ = -1;
};

}  // namespace varnox
