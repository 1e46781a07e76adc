import { createContext, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import type { FileEntry } from "../queue/types";
import { clickCard, keepExisting, NO_SELECTION, selectAll, type ClickModifiers, type Selection } from "./selection";

interface SelectionActions {
  select: (id: string, mods: ClickModifiers) => void;
  clear: () => void;
  // Removes the selected cards (and drops their waiting work).
  removeSelected: () => void;
}

const SelectedContext = createContext<ReadonlySet<string>>(NO_SELECTION.ids);
// Apart from the set, so that a card's handlers stay the same object while the set changes.
const ActionsContext = createContext<SelectionActions>({ select: () => {}, clear: () => {}, removeSelected: () => {} });

// Keys typed into a field are the field's; keys while a dialog or menu is up are its own.
function keyBelongsElsewhere(event: KeyboardEvent): boolean {
  const target = event.target;
  if (target instanceof HTMLElement && (target.isContentEditable || target.closest("input, textarea, select"))) {
    return true;
  }
  return !!document.querySelector('[role="dialog"], [role="alertdialog"], [role="menu"]');
}

// The selected cards, for the grid and the batch actions. Cards that go leave the selection.
export function CardSelectionProvider({
  files,
  onRemove = () => {},
  children,
}: {
  files: readonly FileEntry[];
  onRemove?: (ids: string[]) => void;
  children: ReactNode;
}) {
  const [selection, setSelection] = useState<Selection>(NO_SELECTION);
  const order = useRef<string[]>([]);
  order.current = useMemo(() => files.map((entry) => entry.id), [files]);
  const current = useRef(selection);
  current.current = selection;
  const remove = useRef(onRemove);
  remove.current = onRemove;

  useEffect(() => {
    const existing = new Set(order.current);
    setSelection((previous) => keepExisting(previous, existing));
  }, [files]);

  const actions = useMemo<SelectionActions>(
    () => ({
      select: (id, mods) => setSelection((previous) => clickCard(previous, order.current, id, mods)),
      clear: () => setSelection((previous) => (previous.ids.size === 0 ? previous : NO_SELECTION)),
      removeSelected: () => {
        const ids = [...current.current.ids];
        if (ids.length === 0) return;
        setSelection(NO_SELECTION);
        remove.current(ids);
      },
    }),
    [],
  );

  // On the window and before anyone else, so that a dialog's own Escape is seen still open.
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.defaultPrevented || keyBelongsElsewhere(event)) return;
      if ((event.ctrlKey || event.metaKey) && !event.altKey && event.key.toLowerCase() === "a") {
        if (order.current.length === 0) return;
        event.preventDefault();
        setSelection(selectAll(order.current));
      } else if (event.key === "Escape") {
        actions.clear();
      } else if ((event.key === "Delete" || event.key === "Backspace") && !event.ctrlKey && !event.altKey && !event.metaKey) {
        if (current.current.ids.size === 0) return;
        event.preventDefault();
        actions.removeSelected();
      }
    };
    window.addEventListener("keydown", onKeyDown, true);
    return () => window.removeEventListener("keydown", onKeyDown, true);
  }, [actions]);

  return (
    <ActionsContext.Provider value={actions}>
      <SelectedContext.Provider value={selection.ids}>{children}</SelectedContext.Provider>
    </ActionsContext.Provider>
  );
}

export function useSelectedCards(): ReadonlySet<string> {
  return useContext(SelectedContext);
}

export function useSelectionActions(): SelectionActions {
  return useContext(ActionsContext);
}
