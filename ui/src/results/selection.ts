// Which cards are selected, as plain functions over the list's ids, so that the rules stand
// apart from the keys and clicks that drive them.

export interface Selection {
  ids: ReadonlySet<string>;
  // Where a Shift-click range starts: the last card clicked without Shift.
  anchor?: string;
}

export const NO_SELECTION: Selection = { ids: new Set() };

export interface ClickModifiers {
  toggle?: boolean; // Ctrl (or Cmd)
  extend?: boolean; // Shift
}

// A click on a card: alone it selects just that card, with Ctrl it toggles it, with Shift it
// selects the run from the anchor to it (added to what is there with Ctrl as well).
export function clickCard(selection: Selection, order: readonly string[], id: string, mods: ClickModifiers): Selection {
  if (mods.extend && selection.anchor !== undefined) {
    const from = order.indexOf(selection.anchor);
    const to = order.indexOf(id);
    if (from >= 0 && to >= 0) {
      const run = order.slice(Math.min(from, to), Math.max(from, to) + 1);
      const ids = new Set(mods.toggle ? selection.ids : []);
      for (const each of run) ids.add(each);
      return { ids, anchor: selection.anchor };
    }
  }
  if (mods.toggle) {
    const ids = new Set(selection.ids);
    if (ids.has(id)) ids.delete(id);
    else ids.add(id);
    return { ids, anchor: id };
  }
  return { ids: new Set([id]), anchor: id };
}

export function selectAll(order: readonly string[]): Selection {
  return { ids: new Set(order), anchor: order[0] };
}

// Keeps only cards that still exist; the same object when nothing went, so no redraw follows.
export function keepExisting(selection: Selection, existing: ReadonlySet<string>): Selection {
  let gone = false;
  for (const id of selection.ids) {
    if (!existing.has(id)) {
      gone = true;
      break;
    }
  }
  const anchorGone = selection.anchor !== undefined && !existing.has(selection.anchor);
  if (!gone && !anchorGone) return selection;
  const ids = new Set([...selection.ids].filter((id) => existing.has(id)));
  return { ids, anchor: anchorGone ? undefined : selection.anchor };
}
