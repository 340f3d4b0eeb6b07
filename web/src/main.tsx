// Page start: mounts the root component on the host page's "root" element, in strict mode.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import App from './App';
import { isNativeApp } from './native/bridge';
import './index.css';

// The application's window draws the page without hardware acceleration (the shell sets WebKit's policy
// to never), which its bridge being there tells; the stylesheet then leaves out the backdrop blurs.
if (isNativeApp()) document.documentElement.classList.add('software-drawn');

const rootElement = document.getElementById('root');
if (rootElement) {
  createRoot(rootElement).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}
