import { CompressionProvider } from "../compression/CompressionProvider";
import { MainView } from "./MainView";

export function App() {
  return (
    <CompressionProvider>
      <MainView />
    </CompressionProvider>
  );
}
