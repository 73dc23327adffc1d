// Every text the code in ui/ passes to translation, as lupdate extracts it
// (tests and their data aside), has a finished entry in the English and the
// Spanish catalogue; the product name reads the same in every context of a
// catalogue.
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

struct Translation {
  // Present, not empty, not marked unfinished, vanished or obsolete.
  bool finished = false;
  std::string text;
};

// The entries of a .ts file with their translations.
std::map<Entry, Translation> ReadCatalogue(const QString& path) {
  std::map<Entry, Translation> entries;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return entries;
  QXmlStreamReader xml(&file);
  std::string context;
  Entry entry;
  Translation translation;
  while (!xml.atEnd()) {
    xml.readNext();
    if (!xml.isStartElement() && !xml.isEndElement()) continue;
    const QStringRef name = xml.name();
    if (xml.isEndElement()) {
      if (name == QLatin1String("message")) entries[entry] = translation;
      continue;
    }
    if (name == QLatin1String("name")) {
      context = xml.readElementText().toStdString();
    } else if (name == QLatin1String("message")) {
      entry = Entry{context, ""};
      translation = Translation{};
    } else if (name == QLatin1String("source")) {
      entry.source = xml.readElementText().toStdString();
    } else if (name == QLatin1String("translation")) {
      const QStringRef type = xml.attributes().value("type");
      const bool marked = !type.isEmpty();
      const QString text = xml.readElementText(QXmlStreamReader::IncludeChildElements);
      translation = Translation{!marked && !text.isEmpty(), text.toStdString()};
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
  const std::map<Entry, Translation> texts = ReadCatalogue(QString::fromStdString(extracted));
  ASSERT_FALSE(texts.empty());

  for (const char* language : {"en_US", "es_ES"}) {
    const auto catalogue =
        ReadCatalogue(QString(KORVA_UI_SOURCE_DIR) + "/translations/" + language + ".ts");
    for (const auto& [text, unused] : texts) {
      const auto found = catalogue.find(text);
      EXPECT_TRUE(found != catalogue.end() && found->second.finished)
          << language << ": \"" << text.source << "\" of " << text.context
          << (found == catalogue.end() ? " is missing" : " is unfinished");
    }
  }
}

// The tray's tool tip and the main window's title name the product when no
// application title is set; in one language they name it alike.
TEST(TranslationCatalogueTest, TheProductNameReadsTheSameInEveryContext) {
  for (const char* language : {"zh_CN", "en_US", "es_ES"}) {
    const auto catalogue =
        ReadCatalogue(QString(KORVA_UI_SOURCE_DIR) + "/translations/" + language + ".ts");
    std::set<std::string> names;
    int contexts = 0;
    for (const auto& [entry, translation] : catalogue) {
      if (entry.source != "Tavix Razerera") continue;
      ++contexts;
      names.insert(translation.text);
    }
    EXPECT_GE(contexts, 2) << language;
    EXPECT_EQ(names.size(), 1u) << language;
  }
}

}  // namespace
