// Test page of the browser layer: every result goes back to the test as a
// query "report:<json>".
function report(object) {
  cefQuery({ request: 'report:' + JSON.stringify(object) });
}

function ask(request) {
  return new Promise(function (resolve) {
    cefQuery({
      request: request,
      onSuccess: function (text) { resolve({ ok: true, text: text }); },
      onFailure: function (code, text) { resolve({ ok: false, code: code, text: text }); }
    });
  });
}

window.api = {
  signal: function (object) { report({ kind: 'signal', data: object }); }
};

window.runQueries = async function () {
  var results = {};
  results.echo = await ask('echo:h\u00e9llo "quoted" \u65e5\u672c');
  results.fail = await ask('fail:42:no such thing');
  results.decline = await ask('decline');
  var heldAnswered = false;
  var held = cefQuery({
    request: 'hold',
    onSuccess: function () { heldAnswered = true; },
    onFailure: function () { heldAnswered = true; }
  });
  await ask('echo:held');
  cefQueryCancel(held);
  await ask('echo:after cancel');
  results.heldAnswered = heldAnswered;
  report({ kind: 'queries', results: results });
};

window.loadIcon = function (url) {
  var img = document.getElementById('icon');
  img.onload = function () { report({ kind: 'icon', width: img.naturalWidth }); };
  img.onerror = function () { report({ kind: 'icon', width: -1 }); };
  img.src = url;
};

window.benchQueries = async function (count) {
  var start = performance.now();
  for (var i = 0; i < count; ++i)
    await ask('echo:' + i);
  report({ kind: 'bench', count: count, ms: performance.now() - start });
};

report({ kind: 'loaded', href: location.href });
