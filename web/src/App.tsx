// The root component: holds the front end's application state and renders one of its three screens.
import { isNativeApp } from './native/bridge';
import { NativeRequiredScreen } from './views/NativeRequiredScreen';

export default function App() {
  if (!isNativeApp()) return <NativeRequiredScreen />;
  return <div className="h-full w-full bg-background text-foreground" />;
}
