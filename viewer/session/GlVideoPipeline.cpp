/*
 * Draws three-plane YCbCr pictures with OpenGL: the planes go into three textures, and a fragment
 * shader turns them into RGB on a quad built from the vertex index. A caller creates the pipeline,
 * then for each paint uploads the picture and draws; drawing before an upload only clears to
 * black. The textures, their recorded sizes and the last uploaded picture carry over between
 * paints, so a repaint of the same picture costs no copy and a new one of equal size no
 * allocation.
 */
#include "viewer/session/GlVideoPipeline.hpp"

#include <QOpenGLContext>

namespace varnox {
namespace {

// The four corners of a triangle strip come from the vertex index, so the
// quad needs no vertex buffer: (-1,-1), (1,-1), (-1,1), (1,1), with the
// picture's top row at the top.
constexpr const char* vertexSource = R"(
uniform vec2 scale;
uniform vec2 offset;
out vec2 texCoord;
void main() {
  vec2 corner = vec2(float(gl_VertexID & 1) * 2.0 - 1.0, float(gl_VertexID >> 1) * 2.0 - 1.0);
  texCoord = vec2((corner.x + 1.0) * 0.5, (1.0 - corner.y) * 0.5);
  gl_Position = vec4(corner * scale + offset, 0.0, 1.0);
}
)";

// In limited range luma codes 16 to 235 become 0 to 1 and chroma codes 16 to 240 become -0.5 to
// 0.5, as (240 - 128) / 224 is 0.5. The clamp catches mixes that fall outside RGB.
constexpr const char* fragmentSource = R"(
uniform sampler2D lumaTexture;
uniform sampler2D cbTexture;
uniform sampler2D crTexture;
uniform int fullRange;
in vec2 texCoord;
out vec4 fragColor;

vec3 ycbcrToRGB709(float y, float cb, float cr) {
  float luma;
  float blue;
  float red;
  // Neutral chroma is the code 128 in either range, not half of 255.
  if (fullRange != 0) {
    luma = y;
    blue = cb - 128.0 / 255.0;
    red = cr - 128.0 / 255.0;
  } else {
    luma = (y - 16.0 / 255.0) * 255.0 / 219.0;
    blue = (cb - 128.0 / 255.0) * 255.0 / 224.0;
    red = (cr - 128.0 / 255.0) * 255.0 / 224.0;
  }
  vec3 rgb = vec3(luma + 1.5748 * red, luma - 0.187324 * blue - 0.468124 * red, luma + 1.8556 * blue);
  return clamp(rgb, 0.0, 1.0);
}

void main() {
  float y = texture(lumaTexture, texCoord).r;
  float cb = texture(cbTexture, texCoord).r;
  float cr = texture(crTexture, texCoord).r;
  fragColor = vec4(ycbcrToRGB709(y, cb, cr), 1.0);
}
)";

// The version line must come first in the source. GLSL ES gives fragment shaders no default float
// precision, so they need one stated; vertex shaders have one.
QByteArray withVersion(const QOpenGLContext& context, const char* source, bool fragment) {
  QByteArray header = context.isOpenGLES() ? "#version 300 es\n" : "#version 130\n";
  if (context.isOpenGLES() && fragment) header += "precision mediump float;\n";
  return header + source;
}

}  // namespace

std::unique_ptr<GlVideoPipeline> GlVideoPipeline::create(QOpenGLContext& context) {
  std::unique_ptr<GlVideoPipeline> pipeline(new GlVideoPipeline);
  if (!pipeline->build(context)) return nullptr;
  return pipeline;
}

bool GlVideoPipeline::build(QOpenGLContext& context) {
  gl_.initializeOpenGLFunctions();
  if (!program_.addShaderFromSourceCode(QOpenGLShader::Vertex, withVersion(context, vertexSource, false)) ||
      !program_.addShaderFromSourceCode(QOpenGLShader::Fragment, withVersion(context, fragmentSource, true)) ||
      !program_.link()) {
    return false;
  }
  scaleLocation_ = program_.uniformLocation("scale");
  offsetLocation_ = program_.uniformLocation("offset");
  fullRangeLocation_ = program_.uniformLocation("fullRange");
  program_.bind();
  program_.setUniformValue("lumaTexture", 0);
  program_.setUniformValue("cbTexture", 1);
  program_.setUniformValue("crTexture", 2);
  program_.release();
  // Core profiles draw only with a vertex array bound; others may have none.
  vertexArray_.create();
  gl_.glGenTextures(3, textures_.data());
  for (GLuint texture : textures_) {
    gl_.glBindTexture(GL_TEXTURE_2D, texture);
    // The default minifying filter reads mipmaps, and with level 0 alone the texture would be
    // incomplete and would not yield the picture.
    gl_.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl_.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl_.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl_.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  }
  gl_.glBindTexture(GL_TEXTURE_2D, 0);
  return true;
}

GlVideoPipeline::~GlVideoPipeline() {
  // The names are still 0 when the shaders failed to build, and then there is nothing to delete.
  if (textures_[0] != 0) gl_.glDeleteTextures(3, textures_.data());
}

void GlVideoPipeline::upload(const std::shared_ptr<const platform::DecodedPicture>& picture) {
  // Comparing pointers is enough because uploaded_ keeps its picture alive, so a new one cannot
  // reuse the address.
  if (picture == uploaded_) return;
  uploaded_ = picture;
  // With the default alignment of 4 a stride of 683 bytes would be read as 684, and each row would
  // slip by one more byte.
  gl_.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  for (int plane = 0; plane < 3; ++plane) {
    int width = picture->planeWidth(plane);
    int height = picture->planeHeight(plane);
    gl_.glBindTexture(GL_TEXTURE_2D, textures_[plane]);
    if (textureSizes_[plane] != std::array<int, 2>{width, height}) {
      gl_.glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, width, height, 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
      textureSizes_[plane] = {width, height};
    }
    gl_.glPixelStorei(GL_UNPACK_ROW_LENGTH, picture->stride(plane));
    gl_.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RED, GL_UNSIGNED_BYTE, picture->plane(plane));
  }
  // Unpack state belongs to the context, so a row length left here would skew later uploads by
  // others, such as QPainter's.
  gl_.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  gl_.glBindTexture(GL_TEXTURE_2D, 0);
}

void GlVideoPipeline::clear() {
  gl_.glClearColor(0, 0, 0, 1);
  gl_.glClear(GL_COLOR_BUFFER_BIT);
}

void GlVideoPipeline::draw(const ClipQuad& quad, bool fullRange) {
  clear();
  if (!uploaded_) return;
  program_.bind();
  program_.setUniformValue(scaleLocation_, quad.scaleX, quad.scaleY);
  program_.setUniformValue(offsetLocation_, quad.offsetX, quad.offsetY);
  program_.setUniformValue(fullRangeLocation_, fullRange ? 1 : 0);
  for (int plane = 0; plane < 3; ++plane) {
    gl_.glActiveTexture(GL_TEXTURE0 + plane);
    gl_.glBindTexture(GL_TEXTURE_2D, textures_[plane]);
  }
  if (vertexArray_.isCreated()) vertexArray_.bind();
  gl_.glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  if (vertexArray_.isCreated()) vertexArray_.release();
  // Goes downwards so that unit 0 is the active one at the end, as it is in a fresh context.
  for (int plane = 2; plane >= 0; --plane) {
    gl_.glActiveTexture(GL_TEXTURE0 + plane);
    gl_.glBindTexture(GL_TEXTURE_2D, 0);
  }
  program_.release();
}

}  // namespace varnox
