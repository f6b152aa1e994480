#include "app/Trace.h"

#include <json/writer.h>

#include "device/DeviceInfo.h"

Trace::Trace(const std::string& path) : m_file(std::fopen(path.c_str(), "w")) {}

Trace::~Trace() {
  if (m_file != nullptr) {
    std::fclose(m_file);
  }
}

void Trace::Write(const Json::Value& event) {
  if (m_file == nullptr) {
    return;
  }
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  const std::string line = Json::writeString(builder, event) + "\n";
  std::lock_guard lock(m_mutex);
  std::fwrite(line.data(), 1, line.size(), m_file);
  std::fflush(m_file);
}

std::string Trace::ColorName(unsigned rgb) {
  char name[8];
  std::snprintf(name, sizeof name, "#%06x", rgb & 0xFFFFFFu);
  return name;
}

void Trace::Text(int x, int y, unsigned color, const QString& text) {
  Json::Value event;
  event["kind"] = "text";
  event["x"] = x;
  event["y"] = y;
  event["color"] = ColorName(color);
  event["text"] = text.toStdString();
  Write(event);
}

void Trace::MessageBox(const QString& text) {
  Json::Value event;
  event["kind"] = "messageBox";
  event["text"] = text.toStdString();
  Write(event);
}

void Trace::Dialog(const QString& title, const QString& text) {
  Json::Value event;
  event["kind"] = "dialog";
  event["title"] = title.toStdString();
  event["text"] = text.toStdString();
  Write(event);
}

void Trace::Event(const char* kind) {
  Json::Value event;
  event["kind"] = kind;
  Write(event);
}

void Trace::Connected(const DeviceInfo& info, int battery) {
  Json::Value event;
  event["kind"] = "connected";
  event["rdCode"] = QString::fromStdU16String(info.rdCode).toStdString();
  event["vendorId"] = info.vendorId;
  event["productId"] = info.productId;
  event["reportKind"] = info.reportKind;
  event["battery"] = battery;
  Write(event);
}
