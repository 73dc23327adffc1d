// korva_sign: makes the publisher key pair and signs files for the agent's
// signature check.
//
//   korva_sign keygen <private.pem> <public.pem>
//   korva_sign sign <private.pem> <file>        writes <file>.sig
//
// The formats are those of platform/DetachedSignature.h.
#include <cstdio>
#include <string>

#include "platform/DetachedSignature.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: korva_sign keygen <private.pem> <public.pem>\n"
               "       korva_sign sign <private.pem> <file>\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return Usage();
  std::string command = argv[1];
  std::string error;
  bool done;
  if (command == "keygen") {
    done = DetachedSignature::GenerateKeyPair(argv[2], argv[3], &error);
  } else if (command == "sign") {
    done = DetachedSignature::SignFile(argv[2], argv[3], &error);
  } else {
    return Usage();
  }
  if (!done) {
    std::fprintf(stderr, "korva_sign: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
