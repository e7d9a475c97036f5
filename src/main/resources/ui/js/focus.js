// Where Tab goes inside an open sheet: the sheet holds the keyboard, so the
// step past either end wraps round to the other end, and focus found outside
// the controls (the sheet itself, a control that went away) restarts at an end.
export function nextInCycle(controls, current, backwards) {
  if (!controls.length) return null;
  const index = controls.indexOf(current);
  if (index < 0) return backwards ? controls[controls.length - 1] : controls[0];
  const step = backwards ? -1 : 1;
  return controls[(index + step + controls.length) % controls.length];
}

// The controls of a sheet that Tab reaches, in document order.
export const SHEET_CONTROLS = 'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea:not([disabled]), iframe';
