// The page's end of the native bridge: events arrive through window.api.signal,
// requests leave through the main frame's cefQuery.

export class ApiError extends Error {
  constructor(code, message) {
    super(message);
    this.code = code;
  }
}

// Answers are JSON when they parse as JSON, plain text otherwise.
export function parseAnswer(text) {
  if (typeof text !== 'string') return text;
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

// Defines window.api (signal and callbacks) and returns the bridge object.
export function installBridge(win) {
  const api = win.api && typeof win.api === 'object' ? win.api : {};
  if (!api.callbacks || typeof api.callbacks !== 'object') api.callbacks = {};
  api.signal = (object) => {
    if (!object || typeof object !== 'object') return;
    const callback = api.callbacks[object.signal];
    if (typeof callback === 'function') callback(object);
  };
  win.api = api;

  let readySent = false;
  return {
    on(name, handler) {
      api.callbacks[name] = handler;
    },
    ready() {
      if (readySent || typeof win.cefQuery !== 'function') return false;
      readySent = true;
      win.cefQuery({ request: 'apiReady', persistent: false });
      return true;
    },
    call(method, members = {}) {
      return new Promise((resolve, reject) => {
        if (typeof win.cefQuery !== 'function') {
          reject(new ApiError(-1, 'The program is not connected to this page.'));
          return;
        }
        const request = JSON.stringify({ method, ...members });
        win.cefQuery({
          request,
          persistent: false,
          onSuccess: (text) => resolve(parseAnswer(text)),
          onFailure: (code, message) => reject(new ApiError(code, message)),
        });
      });
    },
  };
}
