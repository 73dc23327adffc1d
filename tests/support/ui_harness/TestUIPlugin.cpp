// A UI plug-in library for the UI module's tests, built and signed like a
// real plug-in. GetUIClassObject answers the class id "page" with a page
// (a label) and "settings" with a settings panel; any other id gives null.
//
// Each plug-in writes one line a call it receives into the file named by
// its policy's member "record" (else $KORVA_TEST_UI_PLUGIN_RECORD), with
// the calling thread's id; "-" stands for an empty text:
//
//   Init <id> <tid> <policy text, line breaks as \n>
//   Start <id> <tid> | Stop <id> <tid> | Destroy <id> <tid>
//   OnCommand <id> <tid> <source> <msg id> <data>
//   OnEvent <id> <tid> <target> <msg id> <data>
//   WidgetDestroyed <id> <tid>
//   LibraryUnloaded - <tid>
//
// Answers, posted through the host callback as events named like the
// command and addressed to its source: the page information (id, the
// policy's "name" or its "names" entry of the last language received,
// "icon"), the about texts ([{"name", "about", id}]), and an empty answer
// to a language change. The policy member "init_wait_for_file" holds Init
// until that file exists (at most 90 s): the test's cue to go on.
#include <fcntl.h>
#include <json/json.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QLabel>
#include <QPointer>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "korva/sdk/IKoModule.h"
#include "korva/sdk/KoObject.h"
#include "korva/sdk/KoObjectPtr.h"
#include "korva/sdk/KoPayload.h"

namespace {

// A plain buffer: it must still be readable while the library unloads.
char g_last_record[4096];

std::string Dash(const std::string& text) { return text.empty() ? "-" : text; }

std::string OneLine(std::string text) {
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2)) {
    text.replace(at, 1, "\\n");
  }
  return text;
}

// One line: the call, the id, the calling thread and the rest.
void Record(const std::string& path, const std::string& call, const std::string& id,
            const std::string& rest = "") {
  if (path.empty()) return;
  const std::string head = call + " " + id;
  const std::string text = head + " " + std::to_string(syscall(SYS_gettid)) +
                           (rest.empty() ? "" : " " + rest) + "\n";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ssize_t ignored = write(fd, text.data(), text.size());
  (void)ignored;
  close(fd);
}

struct LibraryUnloadRecorder {
  ~LibraryUnloadRecorder() { Record(g_last_record, "LibraryUnloaded", "-"); }
} g_unload_recorder;

// Protocol-buffer wire form, by hand: the library carries no copy of the
// interface's messages.
void Varint(std::string& out, uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

void StringField(std::string& out, int field, const std::string& value) {
  Varint(out, (static_cast<uint64_t>(field) << 3) | 2);
  Varint(out, value.size());
  out += value;
}

// Field 1 of an AgentLanguageSetting; empty when absent.
std::string LanguageOf(const std::string& data) {
  size_t at = 0;
  auto read_varint = [&](uint64_t& value) {
    value = 0;
    for (int shift = 0; at < data.size() && shift < 64; shift += 7) {
      const auto byte = static_cast<uint8_t>(data[at++]);
      value |= static_cast<uint64_t>(byte & 0x7f) << shift;
      if ((byte & 0x80) == 0) return true;
    }
    return false;
  };
  uint64_t key = 0;
  while (at < data.size() && read_varint(key)) {
    uint64_t value = 0;
    if ((key & 7) == 0) {
      if (!read_varint(value)) break;
    } else if ((key & 7) == 2) {
      if (!read_varint(value) || value > data.size() - at) break;
      if ((key >> 3) == 1) return data.substr(at, value);
      at += value;
    } else {
      break;
    }
  }
  return "";
}

class PluginWidget : public QLabel {
 public:
  explicit PluginWidget(const QString& text) : QLabel(text) {
    setAlignment(Qt::AlignCenter);
    setStyleSheet("font: 24px; color: #191919;");
  }
  ~PluginWidget() override { Record(record_, "WidgetDestroyed", id_); }
  void Bind(const std::string& record, const std::string& id) {
    record_ = record;
    id_ = id;
  }

 private:
  std::string record_;
  std::string id_;
};

class TestUIPlugin : public korva::IKoModule {
 public:
  explicit TestUIPlugin(PluginWidget* widget) : widget_(widget) {}
  ~TestUIPlugin() { Record(record_, "Destroy", id_); }

  int32_t Init(const char* module_id, const char* policy,
               korva::IKoModuleCallback* callback) override {
    id_ = module_id;
    callback_ = korva::KoObjectPtr<korva::IKoModuleCallback>(callback);
    Json::Value root;
    Json::Reader().parse(policy, root);
    if (root.isObject()) policy_ = root;
    const char* fallback = std::getenv("KORVA_TEST_UI_PLUGIN_RECORD");
    record_ = policy_.get("record", fallback != nullptr ? fallback : "").asString();
    std::snprintf(g_last_record, sizeof(g_last_record), "%s", record_.c_str());
    if (!widget_.isNull()) {
      widget_->Bind(record_, id_);
      widget_->setText(QString::fromStdString(Name()));
    }
    const std::string cue = policy_.get("init_wait_for_file", "").asString();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!cue.empty() && access(cue.c_str(), F_OK) != 0 &&
           std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Record(record_, "Init", id_, OneLine(policy));
    return 0;
  }
  void Start() override { Record(record_, "Start", id_); }
  void Stop() override { Record(record_, "Stop", id_); }
  int32_t Unload() override { return 0; }
  void OnPolicy(korva::IKoPayload*) override {}

  int32_t OnCommand(const char* source, korva::IKoPayload* payload) override {
    const std::string name = payload->GetMsgId();
    const std::string data(payload->GetData() != nullptr ? payload->GetData() : "",
                           payload->GetDataLength());
    Record(record_, "OnCommand", id_, Dash(source) + " " + name + " " + Dash(LanguageOf(data)));
    std::string answer;
    if (name == "KORVA_UI_CMD_QUERY_MODULE_INFO") {
      StringField(answer, 1, id_);
      StringField(answer, 2, Name());
      StringField(answer, 3, policy_.get("icon", "").asString());
    } else if (name == "KORVA_UI_CMD_QUERY_MODULE_ABOUT_INFO") {
      std::string about;
      StringField(about, 1, Name());
      StringField(about, 2, policy_.get("about", "").asString());
      StringField(about, 3, id_);
      StringField(answer, 1, about);
    } else if (name == "KORVA_UI_CMD_CHANGE_MODULE_LANGUAGE") {
      std::lock_guard<std::mutex> lock(mutex_);
      language_ = LanguageOf(data);
    } else {
      return 0;
    }
    Answer(source, name, answer);
    return 0;
  }

  void OnEvent(const char* target, korva::IKoPayload* payload) override {
    const std::string data(payload->GetData() != nullptr ? payload->GetData() : "",
                           payload->GetDataLength());
    Record(record_, "OnEvent", id_, Dash(target) + " " + payload->GetMsgId() + " " + Dash(data));
  }

 private:
  std::string Name() {
    std::lock_guard<std::mutex> lock(mutex_);
    const Json::Value& names = policy_["names"];
    if (names.isObject() && names.isMember(language_)) return names[language_].asString();
    return policy_.get("name", id_).asString();
  }

  void Answer(const char* source, const std::string& name, const std::string& data) {
    korva::KoObjectPtr<korva::KoPayload> event(korva::KoPayload::Create());
    if (!event || !callback_) return;
    event->SetData(name.c_str(), data.data(), static_cast<uint32_t>(data.size()));
    callback_->PostEvent(source, event.Get());
  }

  QPointer<PluginWidget> widget_;
  korva::KoObjectPtr<korva::IKoModuleCallback> callback_;
  std::string id_;
  std::string record_;
  Json::Value policy_{Json::objectValue};
  std::mutex mutex_;
  std::string language_;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) korva::IKoModule* GetUIClassObject(
    const char* class_id, QWidget** widget) {
  if (class_id == nullptr || widget == nullptr) return nullptr;
  const bool page = std::strcmp(class_id, "page") == 0;
  if (!page && std::strcmp(class_id, "settings") != 0) return nullptr;
  auto* view = new PluginWidget(page ? "page" : "settings panel");
  if (!page) view->setFixedHeight(60);
  *widget = view;
  return new korva::KoObject<TestUIPlugin>(view);
}
