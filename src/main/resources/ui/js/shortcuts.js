// The window's keys that the tray menu shows beside its commands: they do
// the same in the window. Each answers the intent a key runs, or null.
const SHORTCUTS = [
  { key: 'r', intent: 'refresh' },
  { key: ',', intent: 'open-settings' },
  { key: 'q', intent: 'quit' },
];

export function shortcutIntent(event) {
  if (!event?.ctrlKey || event.altKey || event.metaKey || event.shiftKey) return null;
  const key = String(event.key ?? '').toLowerCase();
  return SHORTCUTS.find((s) => s.key === key)?.intent ?? null;
}
