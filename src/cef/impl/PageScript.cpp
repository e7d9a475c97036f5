/*
 * Builds the script that gives a page its query functions: the web channel client from the Qt
 * resources, then the bridge code, both inside one function so that their names stay out of the
 * page's globals. In the page, calls made before the channel is up are held back and replayed in
 * order; later ones go straight to the bridge object. Answers return through a signal and find
 * their query by context id and query id.
 */
#include "impl/PageScript.h"

#include "include/base/cef_logging.h"

#include <QFile>

namespace cefimpl {

namespace {

    // Queries wait until the channel is up; answers arrive for every document of
    // the page and each keeps those of its own context id.
    const char* const kBridgeScript = R"JS(
  if (typeof qt === 'undefined' || !qt.webChannelTransport || window.cefQuery)
    return;
  var contextId = Date.now().toString(36) + '-' + Math.random().toString(36).slice(2);
  var bridge = null, waiting = [], pending = {}, nextId = 1;
  function send(call) { if (bridge) call(); else waiting.push(call); }
  window.cefQuery = function (query) {
    var id = nextId++;
    pending[id] = query || {};
    var request = String(query && query.request !== undefined ? query.request : '');
    var persistent = !!(query && query.persistent);
    send(function () { bridge.query(contextId, id, request, persistent); });
    return id;
  };
  window.cefQueryCancel = function (id) {
    if (!(id in pending)) return;
    delete pending[id];
    send(function () { bridge.cancel(contextId, id); });
  };
  new QWebChannel(qt.webChannelTransport, function (channel) {
    // The bridge has no properties to update. A client that reports itself
    // idle starts the channel's 50 ms property-update timer in the program,
    // which then never sleeps; so the report is not sent.
    var sendToProgram = channel.send;
    channel.send = function (message) {
      if (message && message.type === QWebChannelMessageTypes.idle) return;
      sendToProgram(message);
    };
    bridge = channel.objects.cefBridge;
    bridge.answer.connect(function (ctx, id, success, text, code) {
      if (ctx !== contextId) return;
      var query = pending[id];
      if (!query) return;
      if (!success || !query.persistent) delete pending[id];
      if (success) { if (query.onSuccess) query.onSuccess(text); }
      else if (query.onFailure) query.onFailure(code, text);
    });
    bridge.contextCreated(contextId);
    var calls = waiting; waiting = [];
    calls.forEach(function (call) { call(); });
  });
)JS";

    QString channelScript()
    {
        QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
        if (!file.open(QIODevice::ReadOnly)) {
            LOG(ERROR) << "The web channel script is missing; the page gets no query functions";
            return QString();
        }
        return QString::fromUtf8(file.readAll());
    }

} // namespace

QWebEngineScript pageScript()
{
    // Built on the first call and reused afterwards, so the resource is read once per process,
    // whatever the outcome. The bridge code leaves early with a bare return, which is legal only
    // because of the surrounding function.
    static const QString source
        = QStringLiteral("(function () {\n") + channelScript() + QString::fromUtf8(kBridgeScript) + QStringLiteral("\n})();\n");
    QWebEngineScript script;
    script.setName(QStringLiteral("cef-query-bridge"));
    script.setSourceCode(source);
    // The functions must exist before the page's own scripts run, since those may call them at
    // once.
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    // An isolated world has its own globals, so the page would not see functions set on window
    // there.
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    return script;
}

} // namespace cefimpl
