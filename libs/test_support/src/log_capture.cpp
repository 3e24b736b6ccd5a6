/*
 * Collects what one logger writes by adding a sink to it for the life of the object, and hands
 * tests copies of the lines. A line is kept with its level, its bare message and its text as the
 * pattern formats it. The constructor can also change the logger's level; the destructor removes
 * the sink and restores that level.
 */
#include "tavlin_test/log_capture.hpp"

#include <algorithm>
#include <mutex>

#include <spdlog/sinks/base_sink.h>

#include "tavlin/log.hpp"

namespace tavlin_test {

class LogCapture::Sink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<Line> copy() {
    // base_sink holds this same lock while it calls sink_it_, so lines can be copied while other
    // threads log.
    std::lock_guard lock(base_sink<std::mutex>::mutex_);
    return lines_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t buf;
    formatter_->format(msg, buf);
    // The formatter ends the text with a line break, which is cut off so that tests compare the
    // text alone.
    std::string formatted(buf.data(), buf.size());
    while (!formatted.empty() && (formatted.back() == '\n' || formatted.back() == '\r')) formatted.pop_back();
    lines_.push_back(
        Line{msg.level, std::string(msg.payload.data(), msg.payload.size()), std::move(formatted)});
  }
  void flush_() override {}

 private:
  std::vector<Line> lines_;  // guarded by base_sink's mutex_
};

LogCapture::LogCapture(std::string target, std::optional<spdlog::level::level_enum> level)
    : target_(std::move(target)), sink_(std::make_shared<Sink>()) {
  sink_->set_pattern("%v");
  auto& logger = tavlin::log::logger(target_);
  if (level) {
    level_before_ = logger.level();
    logger.set_level(*level);
  }
  logger.sinks().push_back(sink_);
}

LogCapture::~LogCapture() {
  auto& logger = tavlin::log::logger(target_);
  // Compares pointers, so only this capture's sink goes and the others stay.
  std::erase(logger.sinks(), std::static_pointer_cast<spdlog::sinks::sink>(sink_));
  if (level_before_) logger.set_level(*level_before_);
}

std::vector<LogCapture::Line> LogCapture::entries() const { return sink_->copy(); }

std::vector<std::string> LogCapture::lines() const {
  std::vector<std::string> out;
  for (auto& line : sink_->copy()) out.push_back(std::move(line.text));
  return out;
}

// Lines captured earlier keep the text they were formatted with.
void LogCapture::set_pattern(const std::string& pattern) { sink_->set_pattern(pattern); }

std::vector<std::string> LogCapture::formatted() const {
  std::vector<std::string> out;
  for (auto& line : sink_->copy()) out.push_back(std::move(line.formatted));
  return out;
}

std::string LogCapture::text() const {
  std::string out;
  for (const auto& line : sink_->copy()) {
    const auto name = spdlog::level::to_string_view(line.level);
    out.append("[").append(name.data(), name.size()).append("] ").append(line.text).append("\n");
  }
  return out;
}

size_t LogCapture::count_containing(std::string_view part) const {
  const auto all = sink_->copy();
  return size_t(std::count_if(all.begin(), all.end(),
                              [&](const Line& l) { return l.text.find(part) != std::string::npos; }));
}

}  // namespace tavlin_test
