// Brings a region's elements to new markup in place: an element that stays
// (the same row, the same button of the same row) is the same object after
// the update, so the focus stays on it, a screen reader keeps its place, and
// a live region or an alert that did not change says nothing again.

// What an element is across renders: its row, its id, or the action it runs
// (with the row and argument it runs it for); null for the rest, which are
// matched by position.
export function identityOf(node) {
  if (node.nodeType !== 1) return null;
  const row = node.getAttribute('data-row');
  if (row !== null) return `row:${row}`;
  if (node.id) return `id:${node.id}`;
  const action = node.getAttribute('data-action');
  if (action !== null) return `action:${action}|${node.getAttribute('data-key') ?? ''}|${node.getAttribute('data-arg') ?? ''}`;
  return null;
}

// Elements matched by position stay only when they are the same kind of
// thing: an error that takes the place of a version line is a new element
// (so that it is announced as it appears), not the old one rewritten.
function sameKind(a, b) {
  if (a.nodeType !== b.nodeType) return false;
  if (a.nodeType !== 1) return true;
  return a.tagName === b.tagName && a.getAttribute('role') === b.getAttribute('role') && a.getAttribute('class') === b.getAttribute('class');
}

function syncAttributes(from, to) {
  for (const { name } of [...from.attributes]) {
    if (!to.hasAttribute(name)) from.removeAttribute(name);
  }
  for (const { name, value } of [...to.attributes]) {
    if (from.getAttribute(name) !== value) from.setAttribute(name, value);
  }
}

// Form controls show what the markup says, as a new element would; a text
// field keeps what the user typed unless the markup's value changed.
function syncControl(from, to, valueBefore) {
  if (from.tagName === 'INPUT') {
    if (from.type === 'checkbox' || from.type === 'radio') from.checked = to.hasAttribute('checked');
    else if ((to.getAttribute('value') ?? '') !== valueBefore) from.value = to.getAttribute('value') ?? '';
  } else if (from.tagName === 'OPTION') {
    from.selected = to.hasAttribute('selected');
  }
}

function morphNode(from, to) {
  if (from.nodeType !== 1) {
    if (from.nodeValue !== to.nodeValue) from.nodeValue = to.nodeValue;
    return;
  }
  const valueBefore = from.getAttribute('value') ?? '';
  syncAttributes(from, to);
  syncControl(from, to, valueBefore);
  // A frame's document is its srcdoc: it is never walked.
  if (from.tagName !== 'IFRAME') morphChildren(from, to);
}

// How much it costs to move a kept child: moving an element re-inserts it,
// which blurs a focused control inside it and makes an alert in it speak
// again; the one that holds the focus is never moved while anything else can
// be; a text or comment node costs next to nothing.
function moveCost(node) {
  if (node.nodeType !== 1) return 1;
  const active = node.ownerDocument.activeElement;
  return active && node.contains(active) ? 1e6 : 100;
}

// The kept children that stay where they are: the costliest set whose old
// order is already the new one (a heaviest increasing subsequence of their
// old places); every other child is moved around them.
function staying(parent, matches) {
  const position = new Map([...parent.childNodes].map((node, i) => [node, i]));
  const places = matches.map((node) => position.get(node));
  if (places.every((place, i) => i === 0 || places[i - 1] < place)) return new Set(matches);
  const costs = matches.map(moveCost);
  const best = costs.slice();
  const before = matches.map(() => -1);
  for (let i = 0; i < matches.length; i++) {
    for (let j = 0; j < i; j++) {
      if (places[j] < places[i] && best[j] + costs[i] > best[i]) {
        best[i] = best[j] + costs[i];
        before[i] = j;
      }
    }
  }
  const kept = new Set();
  let last = best.indexOf(Math.max(...best));
  for (; last >= 0; last = before[last]) kept.add(matches[last]);
  return kept;
}

// Makes from's children those of to, keeping every child whose identity
// matches, or, for the others, the next one of the same kind in order. An
// old child that matches nothing is removed first; of the kept ones, only
// those whose order changed move, and the fewest and cheapest of them (a
// row's end mark rather than a row), so that a row whose neighbours come
// and go stays in place with its focus.
export function morphChildren(from, to) {
  const old = [...from.childNodes];
  const byIdentity = new Map();
  for (const child of old) {
    const identity = identityOf(child);
    if (identity !== null && !byIdentity.has(identity)) byIdentity.set(identity, child);
  }
  const unkeyed = old.filter((child) => identityOf(child) === null);
  let searchFrom = 0;
  const kept = new Set();
  const pairs = [...to.childNodes].map((next) => {
    const identity = identityOf(next);
    let match = null;
    if (identity !== null) {
      const found = byIdentity.get(identity);
      if (found && found.tagName === next.tagName) match = found;
      byIdentity.delete(identity);
    } else {
      const index = unkeyed.findIndex((child, i) => i >= searchFrom && sameKind(child, next));
      if (index >= 0) {
        match = unkeyed[index];
        searchFrom = index + 1;
      }
    }
    if (match) kept.add(match);
    return { next, match };
  });
  for (const child of old) if (!kept.has(child)) child.remove();
  const stay = staying(from, pairs.filter((p) => p.match).map((p) => p.match));
  // From the end: each node that does not stay goes just before the node
  // that follows it in the new order, unless it is there already.
  let following = null;
  for (let i = pairs.length - 1; i >= 0; i--) {
    const { next, match } = pairs[i];
    const node = match ?? next;
    if (!stay.has(node) && (node.parentNode !== from || node.nextSibling !== following)) from.insertBefore(node, following);
    following = node;
  }
  for (const { next, match } of pairs) if (match) morphNode(match, next);
}

// Brings the element's content to the markup.
export function morphInto(element, html) {
  const template = element.ownerDocument.createElement('template');
  template.innerHTML = html;
  morphChildren(element, template.content);
}

// Brings one element to the markup of its replacement (the markup's first
// element; what follows it, such as a row's end mark, is left as it is).
export function morphElement(element, html) {
  const template = element.ownerDocument.createElement('template');
  template.innerHTML = html;
  const next = template.content.firstElementChild;
  if (next && next.tagName === element.tagName) morphNode(element, next);
  else if (next) element.replaceWith(next);
}
