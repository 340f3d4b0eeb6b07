// The sign-in screen shown inside the window while no access token is held.
import { Download } from 'lucide-react';

export interface LoginScreenProps {
  /** Accepts a checked token: the session starts with it. */
  onLogin: (token: string) => void;
}

export function LoginScreen(_props: LoginScreenProps) {
  return (
    <div className="flex h-full w-full items-center justify-center bg-background text-foreground" data-testid="login-screen">
      <div className="flex w-96 flex-col items-center gap-3 text-center">
        <div className="flex h-12 w-12 items-center justify-center rounded-xl bg-orange-500">
          <Download size={22} strokeWidth={2.5} className="text-white" />
        </div>
        <h1 className="text-xl font-semibold">Zamrel Desktop</h1>
        <p className="text-sm text-muted-foreground">Upload &amp; download video assets</p>
      </div>
    </div>
  );
}
