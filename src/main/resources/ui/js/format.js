// Small helpers that turn model values into what a person reads.

export function escapeHtml(value) {
  return String(value ?? '')
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

export function formatSize(bytes) {
  const n = Number(bytes);
  if (!Number.isFinite(n) || n <= 0) return '';
  const units = ['B', 'KB', 'MB', 'GB', 'TB'];
  let value = n;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const digits = value >= 10 || unit === 0 ? 0 : 1;
  return `${value.toFixed(digits)} ${units[unit]}`;
}

export function formatDuration(ms) {
  const n = Number(ms);
  if (!Number.isFinite(n) || n <= 0) return '';
  const seconds = Math.round(n / 1000);
  if (seconds < 60) return `${Math.max(seconds, 1)} s`;
  const minutes = Math.round(seconds / 60);
  if (minutes < 60) return `${minutes} min`;
  const hours = Math.floor(minutes / 60);
  return `${hours} h ${minutes % 60} min`;
}

// What an action's error text means for the user: one sentence for each
// kind of failure, saying what happened and what to do; the text itself when
// it is none of the known kinds (the program's own plain sentences).
const PLAIN_ERRORS = [
  [/File size exceeds limit/i, () => 'The package was larger than announced, so it was not installed. Try again later.'],
  [/No space left on device|more than the .* free in/i, () => 'There is not enough free disk space. Free some space, then try again.'],
  [/Wrong checksum|file size mismatch/i, () => 'The download was damaged (its checksum did not match). Try again.'],
  [/signature/i, () => 'The package could not be verified, so it was not installed. Try again later.'],
  [/Refused to extract/i, () => 'The package holds files it may not unpack, so it was not installed.'],
  // The network layer's own texts start with a capital; the program's plain
  // sentences, which stand as they are, do not use these words so.
  [/Connection timeout|Operation timed out/, () => 'The download server stopped answering. Check the connection, then try again.'],
  [/Connection refused/, () => 'Could not reach the download server (connection refused). Check the connection, then try again.'],
  [/Host \S+ not found/, () => 'Could not find the download server. Check the connection, then try again.'],
  [/Connection closed|Remote host closed/, () => 'The download server broke off the download. Try again.'],
  [/server replied: ([^\n]+?)\.?$/im, (m) => `The download server answered "${m[1].trim()}". Try again later.`],
  [/Another action is running/i, () => 'Another action runs for this tool. Try again once it has ended.'],
  [/took too long/i, () => 'Unpacking the package took too long. Try again.'],
  [/^Download failed/i, () => 'Could not download the package. Try again later.'],
  [/^Failed to extract package/i, () => 'Could not unpack the package. Try again.'],
  [/^Failed to prepare Directory|^Unable to (?:create|delete) version folder/i, () => 'Could not prepare the install folder. Check that it can be written.'],
];

export function plainError(text) {
  const value = String(text ?? '');
  for (const [pattern, words] of PLAIN_ERRORS) {
    const m = pattern.exec(value);
    if (m) return words(m);
  }
  return value;
}

// A transfer waiting to try again, as the row says it: "Retrying in 7 s
// (attempt 3 of 20)".
export function retryText(retry) {
  const seconds = Number(retry?.seconds);
  const count = `(attempt ${Number(retry?.attempt) || 1} of ${Number(retry?.attempts) || 1})`;
  return seconds > 0 ? `Retrying in ${seconds} s ${count}` : `Retrying now ${count}`;
}

// The program's reason clause as a sentence: "The download server … closed …".
export function sentence(text) {
  const value = String(text ?? '').trim();
  if (value === '') return '';
  const capital = value.charAt(0).toUpperCase() + value.slice(1);
  return /[.!?]$/.test(capital) ? capital : `${capital}.`;
}

// A path below the home folder in its short form, "~/…", however it came.
export function homePath(path, home) {
  const text = String(path ?? '');
  const base = String(home ?? '').replace(/\/+$/, '');
  if (base === '' || !text.startsWith(base)) return text;
  const rest = text.slice(base.length);
  if (rest === '') return '~';
  return rest.startsWith('/') ? `~${rest}` : text;
}

// "about 9 s left", or '' when the time cannot be told.
export function timeLeft(ms) {
  const duration = formatDuration(ms);
  return duration ? `about ${duration} left` : '';
}

// Fraction done (0..1) of a progress record, or null when it cannot be told.
export function progressFraction(progress) {
  if (!progress || progress.type === 'INDETERMINATE') return null;
  const all = Number(progress.all);
  const current = Number(progress.current);
  if (!Number.isFinite(all) || all <= 0 || !Number.isFinite(current)) return null;
  return Math.min(Math.max(current / all, 0), 1);
}

// The name a tool is shown under: its custom name, else its feed name.
export function toolName(tool) {
  const custom = tool?.settings?.custom_name;
  if (typeof custom === 'string' && custom !== '') return custom;
  return feedName(tool?.feed_item) || tool?.name || '';
}

export function feedName(feedItem) {
  if (!feedItem) return '';
  return typeof feedItem.name === 'string' && feedItem.name !== '' ? feedItem.name : String(feedItem.id ?? '');
}

// "2026.1 · Beta": the version and the quality's name, when there is one.
export function versionLine(feedItem) {
  if (!feedItem) return '';
  const parts = [];
  if (feedItem.version) parts.push(String(feedItem.version));
  const quality = feedItem.quality?.name;
  if (typeof quality === 'string' && quality !== '') parts.push(quality);
  return parts.join(' · ');
}

// Icons are the model's icon ids. Raw feed icons are shown only as data images.
export function iconSource(iconUrl, { allowData = false } = {}) {
  if (typeof iconUrl !== 'string') return '';
  if (iconUrl.startsWith('qrc://icon/')) return iconUrl;
  if (allowData && /^data:image\/[a-z0-9.+-]+[;,]/i.test(iconUrl)) return iconUrl;
  return '';
}

// The global hotkey text: Win, Ctrl, Alt and Shift in this order, then one key.
const NAMED_KEYS = { Space: 'Space', ' ': 'Space' };
export function hotkeyText(event) {
  const key = hotkeyKeyName(event);
  if (!key) return '';
  const parts = [];
  if (event.metaKey) parts.push('Win');
  if (event.ctrlKey) parts.push('Ctrl');
  if (event.altKey) parts.push('Alt');
  if (event.shiftKey) parts.push('Shift');
  parts.push(key);
  return parts.join('+');
}

function hotkeyKeyName(event) {
  const code = String(event.code ?? '');
  let m = /^Key([A-Z])$/.exec(code);
  if (m) return m[1];
  m = /^Digit([0-9])$/.exec(code);
  if (m) return m[1];
  m = /^F([1-9]|[12][0-9]|3[0-5])$/.exec(String(event.key ?? ''));
  if (m) return `F${m[1]}`;
  if (NAMED_KEYS[code] || NAMED_KEYS[event.key]) return NAMED_KEYS[code] || NAMED_KEYS[event.key];
  const key = String(event.key ?? '');
  // One printable character; "+" and "," cannot be part of the text form.
  if (key.length === 1 && key !== '+' && key !== ',' && key.trim() !== '') return key.toUpperCase();
  return '';
}
