#pragma once

#include <string_view>

// The connection phase texts the viewer's connection sets itself; errors
// carry their own texts (VarnoxClientError).
namespace varnox::ClientTexts {

// An established session broke without a word from the host.
inline constexpr std::string_view connectionInterrupted = "Connection interrupted";
inline constexpr std::string_view connectionLost = "Connection lost";
// The host said goodbye: its user disconnected this viewer, another viewer
// took the host over, or hosting stopped.
inline constexpr std::string_view hostEndedSession = "The host ended the session.";

}  // namespace varnox::ClientTexts
