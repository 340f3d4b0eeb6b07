// The main area's guard: a view that fails while it renders shows the failure in its place, with its
// message and "Try again", instead of taking the whole window down with it. The rail, the header, the
// footer and the transfers panel live outside it and stay usable. The guard clears itself when the main
// area shows another page.
import { AlertTriangle, RotateCcw } from 'lucide-react';
import { Component, type ErrorInfo, type ReactNode } from 'react';
import type { Logger } from '../lib/logger';
import { Button } from './ui/button';

export const VIEW_FAILURE_TITLE = 'Something went wrong showing this page';

export interface ViewErrorBoundaryProps {
  children: ReactNode;
  // Which page the main area shows: another one starts without the failure.
  resetKey: string;
  // Asks the page's data again before it is drawn again, where the page has data of its own.
  onRetry?: () => void;
  logger: Pick<Logger, 'error'>;
}

interface ViewErrorBoundaryState {
  failure: { message: string } | null;
  resetKey: string;
  // Counts the times the page was drawn anew (a retry, another page), so each such try logs its failure once.
  attempt: number;
}

// The failure's own message as plain text; a thrown value without one reads as its text.
export function failureMessage(failure: unknown): string {
  try {
    if (failure instanceof Error) return failure.message || failure.name;
    if (typeof failure === 'string') return failure;
    return String(failure);
  } catch {
    return 'Unknown error';
  }
}

export class ViewErrorBoundary extends Component<ViewErrorBoundaryProps, ViewErrorBoundaryState> {
  state: ViewErrorBoundaryState = { failure: null, resetKey: this.props.resetKey, attempt: 0 };

  static getDerivedStateFromError(failure: unknown): Partial<ViewErrorBoundaryState> {
    return { failure: { message: failureMessage(failure) } };
  }

  static getDerivedStateFromProps(props: ViewErrorBoundaryProps, state: ViewErrorBoundaryState): Partial<ViewErrorBoundaryState> | null {
    if (props.resetKey === state.resetKey) return null;
    return { resetKey: props.resetKey, failure: null, attempt: state.attempt + 1 };
  }

  // React may hand over several failures of one drawing (each card of a grid that throws, and its own
  // second try): the log gets the first of them.
  private loggedAttempt = -1;

  componentDidCatch(failure: unknown, info: ErrorInfo): void {
    if (this.loggedAttempt === this.state.attempt) return;
    this.loggedAttempt = this.state.attempt;
    this.props.logger.error('A page failed to render', failure, { componentStack: info.componentStack ?? '' });
  }

  private readonly retry = (): void => {
    this.props.onRetry?.();
    this.setState((state) => ({ failure: null, attempt: state.attempt + 1 }));
  };

  render(): ReactNode {
    const { failure } = this.state;
    if (!failure) return this.props.children;
    return (
      <div className="flex h-full items-start justify-center overflow-auto p-4" data-testid="view-failure">
        <div role="alert" className="flex min-h-64 max-w-md flex-col items-center justify-center gap-3 px-4 text-center">
          <div className="flex h-14 w-14 items-center justify-center rounded-2xl bg-destructive/10 text-destructive">
            <AlertTriangle size={24} aria-hidden="true" />
          </div>
          <div className="space-y-1">
            <p className="text-sm font-medium text-foreground">{VIEW_FAILURE_TITLE}</p>
            <p className="break-words font-mono text-xs text-muted-foreground" data-testid="view-failure-message">
              {failure.message}
            </p>
          </div>
          <Button variant="outline" size="sm" className="mt-1" onClick={this.retry}>
            <RotateCcw size={13} aria-hidden="true" />
            Try again
          </Button>
        </div>
      </div>
    );
  }
}
