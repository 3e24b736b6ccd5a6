#pragma once
// What the view tests share: a Sender that records messages instead of
// updating a state.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QObject>

#include "tavlin_studio/app/studio.hpp"
#include "tavlin_ui/runtime.hpp"

namespace tavlin_1::ui::test {

class Recorder {
 public:
  Recorder() { box_->receiver = &receiver_; }
  ~Recorder() { box_->shut(); }
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  tavlin_ui::Sender<Message> sender() {
    return tavlin_ui::Sender<Message>(
        box_, std::make_shared<std::function<void(Message)>>([this](Message m) { got_.push_back(std::move(m)); }));
  }
  // Delivers what was posted and hands it over.
  std::vector<Message> take() {
    QCoreApplication::sendPostedEvents(&receiver_);
    return std::exchange(got_, {});
  }
  // The names of the messages taken, in order.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const Message& m : take()) out.emplace_back(message_name(m));
    return out;
  }

 private:
  std::shared_ptr<tavlin_ui::detail::Mailbox> box_ = std::make_shared<tavlin_ui::detail::Mailbox>();
  QObject receiver_;
  std::vector<Message> got_;
};

}  // namespace tavlin_1::ui::test
