// Draws the panel's regions again only where the state they show changed.
// A region remembers which members of the state it read and their values
// (the state is never changed in place: a change makes new objects); while
// those are the same objects, its markup is the last one, not made again.
// A check for updates that changes nothing then draws the header alone,
// however long the list.
import { REGIONS } from './view.js';

// The state as the drawing sees it, noting each member it reads.
function watched(state, read) {
  return new Proxy(state, {
    get(target, name, receiver) {
      if (typeof name === 'string') read.add(name);
      return Reflect.get(target, name, receiver);
    },
    has(target, name) {
      if (typeof name === 'string') read.add(name);
      return Reflect.has(target, name);
    },
  });
}

export class RegionPainter {
  constructor(regions = REGIONS) {
    this.regions = regions;
    // By region: {html, inputs: [[member, value]]} of its last drawing.
    this.drawn = new Map();
  }

  // The markup of every region, and the names of those whose markup is
  // not what the last call gave (every region on the first call).
  render(state) {
    const parts = {};
    const changed = [];
    for (const [name, draw] of Object.entries(this.regions)) {
      const last = this.drawn.get(name);
      if (last && last.inputs.every(([member, value]) => state[member] === value)) {
        parts[name] = last.html;
        continue;
      }
      const read = new Set();
      const html = draw(watched(state, read));
      this.drawn.set(name, { html, inputs: [...read].map((member) => [member, state[member]]) });
      parts[name] = html;
      if (last?.html !== html) changed.push(name);
    }
    return { parts, changed };
  }
}
