// The sign-in screen shown inside the window while no access token is held: the token form, or the
// browser sign-in's verification code with its countdown while that attempt runs.
import { ArrowRight, Clock, Download, ExternalLink, ShieldCheck } from 'lucide-react';
import { useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { SettingsCard } from '../components/SettingsCard';
import { TONE_ICON } from '../components/status-tones';
import { TokenLogin } from '../components/TokenLogin';
import { cn } from '../lib/utils';
import { formatCountdown, type SignInStatus } from '../services/device-sign-in';

export const SITE_NAME = 'zamrel.com';

export interface LoginScreenProps {
  /** Accepts a checked token: the session starts with it. */
  onLogin: (token: string) => void;
  signInStatus: SignInStatus;
  deviceUserCode: string;
  deviceCountdown: number;
  onStartDeviceSignIn: () => void;
  onOpenBrowser: () => void;
  onCancelDeviceSignIn: () => void;
}

const FADE_MS = 150;

function fade(element: HTMLElement | null, from: number, to: number): Animation | null {
  // Without the Web Animations API (jsdom) the change simply happens at once.
  if (!element || typeof element.animate !== 'function') return null;
  return element.animate([{ opacity: from }, { opacity: to }], { duration: FADE_MS, easing: 'ease-out', fill: 'forwards' });
}

// Shows its content; when `contentKey` changes, the content on screen fades out (as it last was), and only
// then the new content fades in. The first content shows at once. The fades are the Web Animations API's,
// so the sign-in screen needs no animation library.
function FadeSwap({ contentKey, children }: { contentKey: string; children: ReactNode }) {
  const box = useRef<HTMLDivElement>(null);
  const [shownKey, setShownKey] = useState(contentKey);
  const lastShown = useRef<ReactNode>(children);
  if (shownKey === contentKey) lastShown.current = children;
  const leaving = shownKey !== contentKey;

  useLayoutEffect(() => {
    if (!leaving) return;
    const animation = fade(box.current, 1, 0);
    if (!animation) {
      setShownKey(contentKey);
      return;
    }
    animation.onfinish = () => setShownKey(contentKey);
    // Back to the shown content before the fade ended (or on to yet another): the fade is undone.
    return () => {
      animation.onfinish = null;
      animation.cancel();
    };
  }, [leaving, contentKey]);

  const enteredKey = useRef(shownKey);
  useLayoutEffect(() => {
    if (shownKey === enteredKey.current) return;
    enteredKey.current = shownKey;
    const animation = fade(box.current, 0, 1);
    return () => animation?.cancel();
  }, [shownKey]);

  return <div ref={box}>{leaving ? lastShown.current : children}</div>;
}

function SignInForm({ onLogin, signInStatus, onStartDeviceSignIn }: LoginScreenProps) {
  return (
    <div className="flex flex-col gap-4" data-testid="sign-in-form">
      <div className="flex items-center gap-2 rounded-lg bg-muted p-3 text-xs text-muted-foreground">
        <ShieldCheck size={16} className="shrink-0" />
        <span>
          Get your token from <span className="text-brand">{SITE_NAME} → Settings → API Keys</span>
        </span>
      </div>
      <TokenLogin onLogin={onLogin} />
      <div className="flex items-center gap-3 text-2xs uppercase text-muted-foreground">
        <span className="h-px flex-1 bg-border" />
        or
        <span className="h-px flex-1 bg-border" />
      </div>
      <button
        type="button"
        onClick={onStartDeviceSignIn}
        className="flex h-10 w-full items-center justify-center gap-1 rounded-lg border border-border text-sm font-medium text-foreground hover:bg-accent"
      >
        Sign in with browser <ArrowRight size={14} />
      </button>
      {signInStatus === 'expired' && <p className="text-center text-xs text-destructive">Code expired — please try again.</p>}
      {signInStatus === 'error' && <p className={cn('text-center text-xs', TONE_ICON.amber)}>Browser login unavailable. Use a token instead.</p>}
    </div>
  );
}

function VerificationView({ deviceUserCode, deviceCountdown, onOpenBrowser, onCancelDeviceSignIn }: LoginScreenProps) {
  return (
    <div className="flex flex-col items-center gap-4" data-testid="verification-view">
      <p className="text-2xs font-semibold uppercase tracking-widest text-muted-foreground">Verification Code</p>
      <div className="flex w-full justify-center gap-1" data-testid="user-code">
        {Array.from(deviceUserCode).map((character, index) => (
          <span
            key={index}
            className="flex h-12 w-10 min-w-0 shrink items-center justify-center rounded-lg border border-border bg-muted font-mono text-xl font-bold text-brand"
          >
            {character}
          </span>
        ))}
      </div>
      <div className="flex flex-col items-center gap-1 text-xs text-muted-foreground">
        <span className="flex items-center gap-1">
          <Clock size={14} />
          {formatCountdown(deviceCountdown)}
        </span>
        <span>Waiting for browser approval</span>
      </div>
      <div className="flex w-full gap-2">
        <button
          type="button"
          onClick={onOpenBrowser}
          className="flex h-9 flex-1 items-center justify-center gap-1 rounded-lg border border-border text-xs font-medium text-foreground hover:bg-accent"
        >
          <ExternalLink size={13} /> Open browser
        </button>
        <button
          type="button"
          onClick={onCancelDeviceSignIn}
          className="h-9 flex-1 rounded-lg border border-border text-xs font-medium text-muted-foreground hover:bg-accent hover:text-foreground"
        >
          Cancel
        </button>
      </div>
    </div>
  );
}

export function LoginScreen(props: LoginScreenProps) {
  const verifying = props.signInStatus === 'generating' || props.signInStatus === 'waiting' || props.signInStatus === 'success';
  return (
    <div className="flex h-full w-full items-center justify-center bg-background text-foreground" data-testid="login-screen">
      <div className="flex w-96 flex-col gap-6">
        <div className="flex flex-col items-center gap-3 text-center">
          <div className="flex h-12 w-12 items-center justify-center rounded-xl bg-brand">
            <Download size={22} strokeWidth={2.5} className="text-white" />
          </div>
          <h1 className="text-xl font-semibold">Zamrel Desktop</h1>
          <p className="text-sm text-muted-foreground">Upload &amp; download video assets</p>
        </div>
        <SettingsCard>
          <FadeSwap contentKey={verifying ? 'verify' : 'form'}>{verifying ? <VerificationView {...props} /> : <SignInForm {...props} />}</FadeSwap>
        </SettingsCard>
      </div>
    </div>
  );
}
