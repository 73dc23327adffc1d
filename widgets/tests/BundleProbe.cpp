// korva_widget_bundle_probe <library> <resource path...>: loads the library
// alone and prints, one a line, each given resource path that then exists.
#include <dlfcn.h>

#include <QCoreApplication>
#include <QFile>
#include <cstdio>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 2 || dlopen(argv[1], RTLD_NOW | RTLD_LOCAL) == nullptr) return 2;
  for (int i = 2; i < argc; ++i) {
    if (QFile::exists(QString::fromLocal8Bit(argv[i]))) std::printf("%s\n", argv[i]);
  }
  return 0;
}
