// Every text the code in ui/ passes to translation, as lupdate extracts it
// (tests and their data aside), has a finished entry in the English and the
// Spanish catalogue.
#include <QDirIterator>
#include <QFile>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <string>

#include "support/ProgramRun.h"
#include "support/TempDir.h"

namespace {

struct Entry {
  std::string context;
  std::string source;
  bool operator<(const Entry& other) const {
    return std::tie(context, source) < std::tie(other.context, other.source);
  }
};

// The entries of a .ts file, each with whether its translation is finished
// (present, not empty, not marked unfinished, vanished or obsolete).
std::map<Entry, bool> ReadCatalogue(const QString& path) {
  std::map<Entry, bool> entries;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return entries;
  QXmlStreamReader xml(&file);
  std::string context;
  Entry entry;
  bool finished = false;
  while (!xml.atEnd()) {
    xml.readNext();
    if (!xml.isStartElement() && !xml.isEndElement()) continue;
    const QStringRef name = xml.name();
    if (xml.isEndElement()) {
      if (name == QLatin1String("message")) entries[entry] = finished;
      continue;
    }
    if (name == QLatin1String("name")) {
      context = xml.readElementText().toStdString();
    } else if (name == QLatin1String("message")) {
      entry = Entry{context, ""};
      finished = false;
    } else if (name == QLatin1String("source")) {
      entry.source = xml.readElementText().toStdString();
    } else if (name == QLatin1String("translation")) {
      const QStringRef type = xml.attributes().value("type");
      const bool marked = !type.isEmpty();
      const QString text = xml.readElementText(QXmlStreamReader::IncludeChildElements);
      finished = !marked && !text.isEmpty();
    }
  }
  return entries;
}

TEST(TranslationCatalogueTest, EveryTranslatedTextOfTheInterfaceHasEnglishAndSpanish) {
  TempDir folder;
  const std::string list = folder.path() + "/sources.lst";
  {
    std::ofstream out(list);
    QDirIterator it(KORVA_UI_SOURCE_DIR, {"*.cpp", "*.h", "*.ui"}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      if (path.endsWith("Test.cpp") || path.contains("/testdata/")) continue;
      out << path.toStdString() << "\n";
    }
  }
  const std::string extracted = folder.path() + "/extracted.ts";
  const ProgramRun run = RunProgram({"lupdate", "-silent", "-locations", "none", "@" + list,
                                     "-ts", extracted});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const std::map<Entry, bool> texts = ReadCatalogue(QString::fromStdString(extracted));
  ASSERT_FALSE(texts.empty());

  for (const char* language : {"en_US", "es_ES"}) {
    const auto catalogue =
        ReadCatalogue(QString(KORVA_UI_SOURCE_DIR) + "/translations/" + language + ".ts");
    for (const auto& [text, unused] : texts) {
      const auto found = catalogue.find(text);
      EXPECT_TRUE(found != catalogue.end() && found->second)
          << language << ": \"" << text.source << "\" of " << text.context
          << (found == catalogue.end() ? " is missing" : " is unfinished");
    }
  }
}

}  // namespace
