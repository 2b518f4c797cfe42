// A server's side of a WebSocket, over a real loopback connection to the
// real client: the upgrade answer, then frames. The first byte picks the
// mode. In the rendered mode the harness accepts the upgrade and sends the
// messages the fuzzer chooses, text or binary, each cut into fragments with
// pings and pongs between them, then a close; the client must deliver
// exactly those messages in order, and end at the first one beyond its
// limit as too large. In the raw modes the frames, or the upgrade answer as
// well (with $ACCEPT for the key's genuine answer), are the fuzzer's bytes
// as they are, and every message delivered is within the limit. Either way
// the socket ends once the server has closed its end.
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/socket.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/http/HttpError.hpp"
#include "platform/http/WebSocketConnection.hpp"
#include "platform/http/fuzz/LoopbackServer.hpp"

using namespace varnox;
using namespace varnox::fuzz;

namespace {

constexpr std::size_t limit = 4096;

struct Run {
  LoopbackServer server;
  platform::WebSocketClient client;
};

Run& run() {
  // Never destroyed: completions on the shared pool may still run while the process exits.
  static Run* made = new Run;
  return *made;
}

// The upgrade's answer to the key the client sent.
std::string acceptFor(const std::string& head) {
  constexpr std::string_view field = "Sec-WebSocket-Key: ";
  const std::size_t start = head.find(field);
  require(start != std::string::npos);
  const std::size_t end = head.find("\r\n", start);
  const std::string keyed =
      head.substr(start + field.size(), end - start - field.size()) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(keyed.data()), keyed.size(), digest);
  unsigned char text[4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1];
  const int length = EVP_EncodeBlock(text, digest, SHA_DIGEST_LENGTH);
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
}

// One unmasked frame, as a server sends it.
std::string frame(bool fin, int opcode, std::string_view payload) {
  std::string out;
  out.push_back(static_cast<char>((fin ? 0x80 : 0) | opcode));
  if (payload.size() < 126) {
    out.push_back(static_cast<char>(payload.size()));
  } else if (payload.size() < 65536) {
    out.push_back(126);
    out.push_back(static_cast<char>(payload.size() >> 8));
    out.push_back(static_cast<char>(payload.size() & 0xFF));
  } else {
    out.push_back(127);
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((payload.size() >> shift) & 0xFF));
  }
  out += payload;
  return out;
}

struct Rendered {
  std::vector<platform::WebSocketMessage> messages;
  std::string bytes;
};

Rendered render(FuzzInput& in) {
  Rendered out;
  for (int count = in.byte() % 6; count > 0; --count) {
    platform::WebSocketMessage message;
    message.text = in.byte() % 2 == 0;
    message.data = in.bytes(in.upTo(limit + 512));
    // Text frames must hold UTF-8; printable ASCII is.
    if (message.text)
      for (char& c : message.data) c = static_cast<char>(' ' + static_cast<unsigned char>(c) % 95);
    const int pieces = 1 + in.byte() % 4;
    const std::size_t step = message.data.size() / static_cast<std::size_t>(pieces) + 1;
    for (int i = 0; i < pieces; ++i) {
      const std::size_t from = std::min(message.data.size(), static_cast<std::size_t>(i) * step);
      const std::size_t to = i + 1 == pieces ? message.data.size() : std::min(message.data.size(), from + step);
      out.bytes += frame(i + 1 == pieces, i == 0 ? (message.text ? 1 : 2) : 0, message.data.substr(from, to - from));
      // Control frames may come between the fragments of a message.
      if (in.byte() % 3 == 0) out.bytes += frame(true, in.byte() % 2 ? 9 : 10, in.bytes(in.byte() % 126));
    }
    out.messages.push_back(std::move(message));
  }
  out.bytes += frame(true, 8, std::string("\x03\xE8", 2));
  return out;
}

// What the client delivered, until its socket ended.
struct Delivered {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<platform::WebSocketMessage> messages;
  std::exception_ptr end;
};

void receiveAll(const std::shared_ptr<platform::WebSocketConnection>& socket,
                const std::shared_ptr<Delivered>& delivered) {
  socket->receive([socket, delivered](platform::Outcome<platform::WebSocketMessage> outcome) {
    std::lock_guard lock(delivered->mutex);
    if (!outcome.ok()) {
      delivered->end = outcome.error();
      delivered->changed.notify_all();
      return;
    }
    delivered->messages.push_back(std::move(outcome.get()));
    receiveAll(socket, delivered);
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Run& r = run();
  FuzzInput in(data + 1, size - 1);
  const int mode = data[0] % 3;

  platform::WebSocketRequest request;
  request.url = r.server.url("ws", "/v1/ws?device=fuzz");
  request.timeout = std::chrono::milliseconds(patienceMs);
  request.idleTimeout = std::chrono::milliseconds(patienceMs);
  request.maxMessageBytes = limit;
  std::shared_ptr<platform::WebSocketConnection> socket = r.client.connect(request);
  auto delivered = std::make_shared<Delivered>();
  receiveAll(socket, delivered);

  platform::UniqueFd connection = r.server.accept();
  const std::string head = LoopbackServer::readHead(connection.get());
  require(head.starts_with("GET /v1/ws?device=fuzz HTTP/1.1\r\n"));
  const std::string accept = acceptFor(head);
  Rendered rendered;
  if (mode == 2) {
    std::string text = in.rest();
    for (std::size_t at = text.find("$ACCEPT"); at != std::string::npos; at = text.find("$ACCEPT", at + accept.size()))
      text.replace(at, 7, accept);
    rendered.bytes = std::move(text);
  } else {
    rendered = mode == 0 ? render(in) : Rendered{{}, in.rest()};
    rendered.bytes =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: " +
        accept + "\r\n\r\n" + rendered.bytes;
  }
  LoopbackServer::write(connection.get(), rendered.bytes);
  ::shutdown(connection.get(), SHUT_WR);

  std::unique_lock lock(delivered->mutex);
  require(delivered->changed.wait_for(lock, std::chrono::milliseconds(patienceMs),
                                      [&] { return delivered->end != nullptr; }));
  for (const platform::WebSocketMessage& message : delivered->messages) require(message.data.size() <= limit);
  if (mode != 0) return 0;

  // Everything up to the first message over the limit, in order, and then the end.
  const auto over = std::find_if(rendered.messages.begin(), rendered.messages.end(),
                                 [](const platform::WebSocketMessage& message) { return message.data.size() > limit; });
  const std::size_t expected = static_cast<std::size_t>(over - rendered.messages.begin());
  require(delivered->messages.size() == expected);
  for (std::size_t i = 0; i < expected; ++i)
    require(delivered->messages[i].text == rendered.messages[i].text &&
            delivered->messages[i].data == rendered.messages[i].data);
  if (over != rendered.messages.end()) {
    try {
      std::rethrow_exception(delivered->end);
    } catch (const platform::HttpError& error) {
      require(error.kind() == platform::HttpError::Code::replyTooLarge);
    }
  }
  return 0;
}
