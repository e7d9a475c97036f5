// Which rows of a region to replace when its markup changed: a progress tick
// changes one row, and replacing the whole list would repaint every row.

// A tool row ends with this mark, so that it can be told apart from the
// items of its own menu.
export const ROW_END = '</li><!--/row-->';
const ROW = /<li class="row[^"]*" data-row="[^"]*">[\s\S]*?<\/li><!--\/row-->/g;

// The markup with every marked row taken out, and those rows in order.
export function splitRows(html) {
  const rows = [];
  const skeleton = String(html).replace(ROW, (row) => {
    rows.push(row);
    return '<!--row-->';
  });
  return { skeleton, rows };
}

// The rows (by position) whose markup changed, with their new markup; null
// when anything else changed and the whole region is to be replaced.
export function changedRows(before, after) {
  return changedSplitRows(splitRows(before), splitRows(after));
}

// The same for markup split already (splitRows): a region keeps the split
// of the markup it shows, so that a long list is gone through once a paint.
export function changedSplitRows(old, next) {
  if (old.skeleton !== next.skeleton || old.rows.length !== next.rows.length) return null;
  const changes = [];
  next.rows.forEach((row, index) => {
    if (row !== old.rows[index]) changes.push({ index, html: row });
  });
  return changes;
}
