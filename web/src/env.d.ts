// Values the build defines for the front end.
declare const __APP_VERSION__: string;
