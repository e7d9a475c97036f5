// Test page of the browser host: it speaks the page protocol (window.api,
// "apiReady", request objects) and reports what it sees to the test as
// queries "report:<json>", which the page API declines and a test handler
// takes.
function report(object) {
  cefQuery({ request: 'report:' + JSON.stringify(object) });
}

function call(request) {
  return new Promise(function (resolve) {
    cefQuery({
      request: request,
      persistent: false,
      onSuccess: function (text) { resolve({ ok: true, text: text }); },
      onFailure: function (code, text) { resolve({ ok: false, code: code, text: text }); }
    });
  });
}

window.api = {
  callbacks: {},
  signal: function (object) { report({ kind: 'signal', data: object }); }
};

window.sendReady = function () {
  cefQuery({ request: 'apiReady', persistent: false });
};

window.ask = function (request, tag) {
  call(request).then(function (result) { report({ kind: 'answer', tag: tag, result: result }); });
};

window.loadImage = function (url, tag) {
  var image = new Image();
  image.onload = function () { report({ kind: 'image', tag: tag, width: image.naturalWidth }); };
  image.onerror = function () { report({ kind: 'image', tag: tag, width: -1 }); };
  image.src = url;
  document.getElementById('image').replaceWith(image);
  image.id = 'image';
};

window.reportStyle = function () {
  report({ kind: 'style', color: getComputedStyle(document.getElementById('styled')).color });
};

window.addFrame = function (url) {
  var frame = document.createElement('iframe');
  frame.src = url;
  document.body.appendChild(frame);
  setTimeout(function () { report({ kind: 'frameAdded', url: url }); }, 300);
};

document.addEventListener('click', function (event) {
  var link = event.target.closest('a');
  report({ kind: 'click', id: link ? link.id : '' });
}, true);

// An icon the test left for the next load of the page.
if (localStorage.getItem('icon'))
  window.loadImage(localStorage.getItem('icon'), 'stored');

report({ kind: 'loaded', href: location.href });
