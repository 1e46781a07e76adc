import { useLayoutEffect, useRef, type RefObject } from "react";

// Gives focus back to what had it when a dialog opened, so that closing it (Escape included)
// leaves the keyboard where the user was rather than at the page's start. A mouse click may
// not focus the control that opened it; then `fallback` takes the focus. Pass the returned
// handler as the dialog's onCloseAutoFocus.
export function useFocusReturn(open: boolean, fallback?: RefObject<HTMLElement | null>): (event: Event) => void {
  const opener = useRef<HTMLElement | null>(null);
  // A layout effect runs before the dialog moves focus into itself.
  useLayoutEffect(() => {
    if (!open) return;
    const active = document.activeElement;
    opener.current = active instanceof HTMLElement && active !== document.body ? active : null;
  }, [open]);

  return (event: Event) => {
    const target = [opener.current, fallback?.current].find((element) => element?.isConnected);
    opener.current = null;
    if (!target) return;
    event.preventDefault();
    target.focus({ preventScroll: true });
  };
}
