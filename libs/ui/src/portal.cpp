// The desktop portal's file chooser over the session bus.
//
// The call returns a request object at once; the answer comes later as its
// Response signal. The signal is subscribed on the request path the portal
// will use (derived from our unique bus name and a token of ours) before
// the call, so a quick answer is not missed. The wait runs a local event
// loop on the calling (background) thread.
#include <atomic>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QEventLoop>
#include <QObject>
#include <QUrl>
#include <QVariantMap>

#include <tavlin/log.hpp>

#include "tavlin_ui/dialogs.hpp"

namespace tavlin_ui::portal {

// One filter as the portal takes it: a name and (kind, pattern) rules,
// kind 0 a glob.
struct Rule {
  uint kind = 0;
  QString pattern;
};
struct Filter {
  QString name;
  QList<Rule> rules;
};
using Filters = QList<Filter>;

}  // namespace tavlin_ui::portal

Q_DECLARE_METATYPE(tavlin_ui::portal::Rule)
Q_DECLARE_METATYPE(tavlin_ui::portal::Filter)
Q_DECLARE_METATYPE(tavlin_ui::portal::Filters)

namespace tavlin_ui::portal {

QDBusArgument& operator<<(QDBusArgument& a, const Rule& r) {
  a.beginStructure();
  a << r.kind << r.pattern;
  a.endStructure();
  return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, Rule& r) {
  a.beginStructure();
  a >> r.kind >> r.pattern;
  a.endStructure();
  return a;
}
QDBusArgument& operator<<(QDBusArgument& a, const Filter& f) {
  a.beginStructure();
  a << f.name << f.rules;
  a.endStructure();
  return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, Filter& f) {
  a.beginStructure();
  a >> f.name >> f.rules;
  a.endStructure();
  return a;
}

namespace {

void register_types() {
  static const bool once = [] {
    qDBusRegisterMetaType<Rule>();
    qDBusRegisterMetaType<QList<Rule>>();
    qDBusRegisterMetaType<Filter>();
    qDBusRegisterMetaType<Filters>();
    return true;
  }();
  (void)once;
}

}  // namespace

class Waiter : public QObject {
  Q_OBJECT
 public:
  QEventLoop loop;
  bool answered = false;
  bool vanished = false;
  uint response = 2;
  QVariantMap results;

 public Q_SLOTS:
  void on_response(uint code, const QVariantMap& res) {
    if (answered) return;
    answered = true;
    response = code;
    results = res;
    loop.quit();
  }
};

}  // namespace tavlin_ui::portal

namespace tavlin_ui {

std::optional<std::vector<std::filesystem::path>> pick_with_portal(const FileRequest& request) {
  using namespace portal;
  auto& log = tavlin::log::logger("tavlin_ui::dialogs");
  register_types();
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return std::nullopt;
  const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
  if (!bus.interface() || !bus.interface()->isServiceRegistered(service).value()) {
    // Activatable portals are not registered until first use.
    auto names = bus.interface() ? bus.interface()->activatableServiceNames().value() : QStringList{};
    if (!names.contains(service)) return std::nullopt;
  }

  static std::atomic<unsigned> counter{0};
  QString token = QStringLiteral("tavlin%1").arg(counter.fetch_add(1));
  QString sender = bus.baseService().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
  QString expected = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
  const QString request_iface = QStringLiteral("org.freedesktop.portal.Request");

  Waiter waiter;
  bus.connect(QString(), expected, request_iface, QStringLiteral("Response"), &waiter,
              SLOT(on_response(uint, QVariantMap)));

  QVariantMap options;
  options[QStringLiteral("handle_token")] = token;
  options[QStringLiteral("modal")] = true;
  if (request.kind == FileDialogKind::OpenFiles) options[QStringLiteral("multiple")] = true;
  if (request.kind == FileDialogKind::PickFolder) options[QStringLiteral("directory")] = true;
  if (request.kind == FileDialogKind::SaveFile && !request.suggested_name.empty())
    options[QStringLiteral("current_name")] = QString::fromStdString(request.suggested_name);
  if (!request.start_folder.empty()) {
    // A byte string with its terminating NUL, as the portal expects of paths.
    const std::string& folder = request.start_folder.native();
    options[QStringLiteral("current_folder")] = QByteArray(folder.c_str(), qsizetype(folder.size() + 1));
  }
  if (request.filter && !request.filter->extensions.empty()) {
    Filter f{QString::fromStdString(request.filter->name), {}};
    for (const auto& e : request.filter->extensions)
      f.rules.push_back(Rule{0, QStringLiteral("*.") + QString::fromStdString(e)});
    options[QStringLiteral("filters")] = QVariant::fromValue(Filters{f});
    options[QStringLiteral("current_filter")] = QVariant::fromValue(f);
  }

  QDBusMessage call = QDBusMessage::createMethodCall(
      service, QStringLiteral("/org/freedesktop/portal/desktop"),
      QStringLiteral("org.freedesktop.portal.FileChooser"),
      request.kind == FileDialogKind::SaveFile ? QStringLiteral("SaveFile") : QStringLiteral("OpenFile"));
  call << QString() << QString::fromStdString(request.title) << options;
  QDBusMessage reply = bus.call(call);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    log.info("desktop portal file chooser unavailable: {}", reply.errorMessage().toStdString());
    bus.disconnect(QString(), expected, request_iface, QStringLiteral("Response"), &waiter,
                   SLOT(on_response(uint, QVariantMap)));
    return std::nullopt;
  }
  QString handle = qvariant_cast<QDBusObjectPath>(reply.arguments().first()).path();
  if (!handle.isEmpty() && handle != expected)  // portals older than handle_token
    bus.connect(QString(), handle, request_iface, QStringLiteral("Response"), &waiter,
                SLOT(on_response(uint, QVariantMap)));

  // A portal that goes away while its dialog is open never answers.
  QDBusServiceWatcher watcher(service, bus, QDBusServiceWatcher::WatchForUnregistration);
  QObject::connect(&watcher, &QDBusServiceWatcher::serviceUnregistered, &waiter, [&waiter] {
    waiter.vanished = true;
    waiter.loop.quit();
  });
  if (!waiter.answered && bus.interface()->isServiceRegistered(service).value()) waiter.loop.exec();

  bus.disconnect(QString(), expected, request_iface, QStringLiteral("Response"), &waiter,
                 SLOT(on_response(uint, QVariantMap)));
  if (!handle.isEmpty() && handle != expected)
    bus.disconnect(QString(), handle, request_iface, QStringLiteral("Response"), &waiter,
                   SLOT(on_response(uint, QVariantMap)));

  if (!waiter.answered) {
    log.warn("the desktop portal went away without answering");
    return std::nullopt;
  }
  std::vector<std::filesystem::path> out;
  if (waiter.response != 0) return out;  // 1 cancelled, 2 ended otherwise
  for (const QString& uri : waiter.results.value(QStringLiteral("uris")).toStringList()) {
    QUrl url(uri);
    if (!url.isLocalFile()) continue;
    out.emplace_back(url.toLocalFile().toStdString());
  }
  if (request.kind != FileDialogKind::OpenFiles && out.size() > 1) out.resize(1);
  return out;
}

}  // namespace tavlin_ui

#include "portal.moc"
