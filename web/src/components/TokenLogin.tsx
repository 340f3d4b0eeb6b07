// The token form of the sign-in screen: a pasted API token is checked against the profile endpoint and
// handed on only when the web service accepts it.
import { useRef, useState } from 'react';
import { browserFetch } from '../services/browser-fetch';
import { checkToken } from '../services/session';

export interface TokenLoginProps {
  onLogin: (token: string) => void;
}

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export function TokenLogin({ onLogin }: TokenLoginProps) {
  const [text, setText] = useState('');
  const [error, setError] = useState('');
  // Only the newest submit may set the error or sign in; an older check that answers late is dropped.
  const submits = useRef(0);

  const submit = async () => {
    const submit = ++submits.current;
    if (text.trim() !== '') setError('');
    const result = await checkToken(text, browserFetch, storage());
    if (submit !== submits.current) return;
    if ('token' in result) onLogin(result.token);
    else setError(result.error);
  };

  return (
    <div className="flex flex-col gap-2">
      <input
        type="password"
        value={text}
        placeholder="Paste your API token here"
        autoComplete="off"
        spellCheck={false}
        onChange={(event) => {
          setText(event.target.value);
          setError('');
        }}
        onKeyDown={(event) => {
          if (event.key === 'Enter') void submit();
        }}
        className="h-10 w-full rounded-lg border border-border bg-muted px-3 font-mono text-sm text-foreground outline-none focus:ring-1 focus:ring-ring"
      />
      {error && (
        <p className="text-xs text-destructive" role="alert">
          {error}
        </p>
      )}
      <button type="button" onClick={() => void submit()} className="h-10 w-full rounded-lg bg-brand text-sm font-semibold text-white hover:bg-brand/90">
        Sign in with Token
      </button>
    </div>
  );
}
