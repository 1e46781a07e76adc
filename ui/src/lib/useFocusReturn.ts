import { useLayoutEffect, useRef, type RefObject } from "react";

// Gives the focus back when a dialog closes (Escape included), so that the keyboard stays where
// the user was rather than going back to the page's start: to `target` when it is given and
// still there (a mouse click need not focus the control that opened the dialog), else to what
// had the focus when the dialog opened. Pass the result as the dialog's onCloseAutoFocus.
export function useFocusReturn(open: boolean, target?: RefObject<HTMLElement | null>): (event: Event) => void {
  const opener = useRef<HTMLElement | null>(null);
  // A layout effect runs before the dialog moves the focus into itself.
  useLayoutEffect(() => {
    if (!open) return;
    const active = document.activeElement;
    opener.current = active instanceof HTMLElement && active !== document.body ? active : null;
  }, [open]);

  return (event: Event) => {
    const back = [target?.current, opener.current].find((element) => element?.isConnected);
    opener.current = null;
    if (!back) return;
    event.preventDefault();
    back.focus();
  };
}
