#pragma once
// A private D-Bus session bus (a dbus-daemon child) with a fake desktop
// portal file chooser on it, for tests of the file dialogs and of windows
// that open them.
//
//   PrivateBus bus;                 // once per test program, before anything
//   ASSERT_TRUE(bus.start());       // opens the session bus
//   PortalOnBus p(bus.address());
//   p.portal.uris = {"file:///x/a.mp4"};
#include <string>
#include <utility>
#include <vector>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class QProcess;

namespace tavlin_ui::test {

// Stands in for the portal's file chooser: answers each call with a
// request path and, a little later, the Response signal on it.
class FakePortal : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.FileChooser")

 public:
  explicit FakePortal(QDBusConnection bus) : bus_(std::move(bus)) {}

  struct Call {
    QString method, title;
    QVariantMap options;
  };
  std::vector<Call> calls;
  uint response = 0;  // 0 chosen, 1 cancelled
  QStringList uris;
  bool silent = false;  // never answer

 public Q_SLOTS:
  QDBusObjectPath OpenFile(const QString& parent, const QString& title, const QVariantMap& options,
                           const QDBusMessage& msg);
  QDBusObjectPath SaveFile(const QString& parent, const QString& title, const QVariantMap& options,
                           const QDBusMessage& msg);

 private:
  QDBusObjectPath answer(const QString& method, const QString& title, const QVariantMap& options,
                         const QDBusMessage& msg);
  QDBusConnection bus_;
};

// The portal's a(sa(us)) filter list as (name, "kind:pattern" list) pairs.
std::vector<std::pair<QString, QStringList>> read_filters(const QVariant& v);

// A dbus-daemon of its own; start() points DBUS_SESSION_BUS_ADDRESS at it.
class PrivateBus {
 public:
  PrivateBus() = default;
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
  // False (with error() saying why) when the daemon did not start.
  bool start();
  const QString& address() const { return address_; }
  const std::string& error() const { return error_; }

 private:
  QProcess* daemon_ = nullptr;
  QString address_;
  std::string error_;
};

// Owns the portal's name on the bus at `address` while it lives.
struct PortalOnBus {
  QDBusConnection bus;
  FakePortal portal;
  bool registered = false;  // the object and the portal's name are ours
  explicit PortalOnBus(const QString& address);
  ~PortalOnBus();
};

}  // namespace tavlin_ui::test
