// Which rows of a list to write again. A list is rewritten only when its markup
// changed, so hovering and scrolling survive a view; with the row count
// unchanged only the rows that changed are replaced, so a view that touches one
// singer lays out one row. No DOM here: the answer is for dom.js to apply.
//   null: nothing to do; "all": write the whole list; otherwise the indices.
export function rowsToWrite(before, after) {
  if (before && before.length === after.length) {
    const changed = [];
    for (let i = 0; i < after.length; i++) if (before[i] !== after[i]) changed.push(i);
    return changed.length ? changed : null;
  }
  if (before && before.join("") === after.join("")) return null;
  return "all";
}
