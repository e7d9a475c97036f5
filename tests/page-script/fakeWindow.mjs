// A window with a recording cefQuery, standing in for the browser's main frame.
export function fakeWindow(answers = {}) {
  const win = {
    sent: [],
    requests() {
      return this.sent.filter((r) => r !== 'apiReady').map((r) => JSON.parse(r));
    },
    cefQuery(query) {
      win.sent.push(query.request);
      if (query.request === 'apiReady') {
        win.apiAtReady = win.api;
        return 1;
      }
      const { method } = JSON.parse(query.request);
      const answer = answers[method];
      if (answer instanceof Error) query.onFailure(3, answer.message);
      else if (query.onSuccess) query.onSuccess(answer === undefined ? '' : answer);
      return 1;
    },
  };
  return win;
}

// Delivers an event the way the native side does: window.api.signal({...data, signal: name}).
export function deliver(win, name, data = {}) {
  win.api.signal({ ...data, signal: name });
}

export function flush() {
  return new Promise((resolve) => setImmediate(resolve));
}
