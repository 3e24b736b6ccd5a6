#pragma once
// A Sender that records the messages a view posts instead of updating a
// state, for view tests of any application.
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QObject>

#include "tavlin_ui/runtime.hpp"

namespace tavlin_ui::test {

template <class Message>
class Recorder {
 public:
  Recorder() { box_->receiver = &receiver_; }
  ~Recorder() { box_->shut(); }
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  Sender<Message> sender() {
    return Sender<Message>(box_, std::make_shared<std::function<void(Message)>>(
                                     [this](Message m) { got_.push_back(std::move(m)); }));
  }
  // Delivers what was posted and hands it over.
  std::vector<Message> take() {
    QCoreApplication::sendPostedEvents(&receiver_);
    return std::exchange(got_, {});
  }

 private:
  std::shared_ptr<detail::Mailbox> box_ = std::make_shared<detail::Mailbox>();
  QObject receiver_;
  std::vector<Message> got_;
};

}  // namespace tavlin_ui::test
