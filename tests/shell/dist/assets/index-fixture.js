// A stand-in front end for the window tests: mounts one element into #root.
const root = document.getElementById('root');
const main = document.createElement('main');
main.textContent = window.__ZAMREL__ ? 'native' : 'browser';
root.appendChild(main);
