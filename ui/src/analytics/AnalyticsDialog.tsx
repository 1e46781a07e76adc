import { Dialog, DialogContent, DialogTitle } from "../components/ui/dialog";

interface AnalyticsDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
}

// Frame of the statistics view; its content comes with the statistics work.
export function AnalyticsDialog({ open, onOpenChange }: AnalyticsDialogProps) {
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent
        showCloseButton={false}
        aria-describedby={undefined}
        className="w-[90%] max-w-[560px] rounded-xl border-border/40 bg-card/98 p-0 backdrop-blur-xl"
      >
        <DialogTitle className="sr-only">Compression analytics</DialogTitle>
        <div className="flex h-[420px] items-center justify-center">
          <span className="caption text-[9px] opacity-50">Analytics</span>
        </div>
      </DialogContent>
    </Dialog>
  );
}
