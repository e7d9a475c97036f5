// Which rows of a region to replace when its markup changed: a progress tick
// changes one row, and replacing the whole list would repaint every row. A
// region is drawn with its rows kept apart from the rest of its markup, so
// that neither a change of one row of a long list nor a paint that changed
// no row goes through the markup of every row.

// A tool row ends with this mark, so that it can be told apart from the
// items of its own menu.
export const ROW_END = '</li><!--/row-->';
// Where a row kept apart stands in the rest of its region's markup.
const ROW_PLACE = '<!--row-->';

// A region's markup: the rest of it, with a place for each row, and its rows
// in order. The whole markup is made only when asked for.
export class RegionMarkup {
  constructor(skeleton, rows = []) {
    this.skeleton = skeleton;
    this.rows = rows;
    this.whole = rows.length ? null : skeleton;
  }

  get html() {
    if (this.whole === null) {
      let index = 0;
      this.whole = this.skeleton.replace(/<!--row-->/g, () => this.rows[index++]);
    }
    return this.whole;
  }
}

// The rows of the region being drawn (drawnApart), else null.
let rowsApart = null;

// A row of a region's markup: kept apart while the region is drawn apart.
export function markedRow(html) {
  if (rowsApart === null) return html;
  rowsApart.push(html);
  return ROW_PLACE;
}

// The markup that draw() makes, with the rows it drew kept apart.
export function drawnApart(draw) {
  const outer = rowsApart;
  rowsApart = [];
  try {
    const skeleton = draw();
    return new RegionMarkup(skeleton, rowsApart);
  } finally {
    rowsApart = outer;
  }
}

// Whether two markups are the same: a row drawn again from what it was
// drawn from before is the very same text, found so at once.
export function sameMarkup(a, b) {
  return a.skeleton === b.skeleton && a.rows.length === b.rows.length && a.rows.every((row, i) => row === b.rows[i]);
}

// The rows (by position) whose markup changed, with their new markup; null
// when anything else changed and the whole region is to be replaced.
export function changedRows(before, after) {
  if (before.skeleton !== after.skeleton || before.rows.length !== after.rows.length) return null;
  const changes = [];
  after.rows.forEach((row, index) => {
    if (row !== before.rows[index]) changes.push({ index, html: row });
  });
  return changes;
}
