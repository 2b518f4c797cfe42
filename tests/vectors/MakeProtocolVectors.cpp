// Writes the golden protocol vectors. Run once when the protocol changes on
// purpose; the vectors test then holds every later build to the file.
#include <fstream>
#include <iostream>

#include "tests/vectors/ProtocolVectors.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_protocol_vectors <output.json>\n";
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << varnox::test::withProtocolOutputs(varnox::test::protocolVectorInputs()).dump(2) << '\n';
  return out.good() ? 0 : 1;
}
