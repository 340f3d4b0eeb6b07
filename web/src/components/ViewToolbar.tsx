// The browser's view options above the projects and the videos: layout, card size, aspect ratio,
// thumbnail scale, the four card toggles and the "Filters" row with its status and sort menus.
// The view's buttons wrap onto a second line in a narrow window; narrower still, the card options fold
// into one menu rather than taking a third.
import { ChevronDown, Film, Filter, Image, Info, LayoutGrid, List, RectangleHorizontal, RectangleVertical, SlidersHorizontal, Square, Tag } from 'lucide-react';
import { useRef, useState, type Dispatch, type ReactNode, type SetStateAction } from 'react';
import type { BrowserSort } from '../browsing/visible-lists';
import { cn } from '../lib/utils';
import type { AspectRatio, CardSize, ThumbnailScale, ViewSettings } from '../services/settings';
import { Button } from './ui/button';
import { Dropdown, DropdownItem } from './ui/dropdown';
import { useElementWidth } from './use-element-width';
import { useToolbarInset } from './use-toolbar-inset';

export interface ViewToolbarProps {
  viewSettings: ViewSettings;
  onChangeViewSettings: (change: Partial<ViewSettings>) => void;
  layout: 'grid' | 'list';
  onChangeLayout: (layout: 'grid' | 'list') => void;
  /** The status filter's value and choices ("all", "active", "archived" or "all", "ready", "processing"). */
  statusFilter: string;
  statusOptions: readonly string[];
  onChangeStatusFilter: (value: string) => void;
  sort: BrowserSort;
  onChangeSort: (sort: BrowserSort) => void;
  /** Before the layout group (the project view's sidebar toggle). */
  leading?: ReactNode;
  /** The right side: the search field and the view's buttons. */
  trailing?: ReactNode;
}

const SORT_OPTIONS: readonly BrowserSort[] = ['newest', 'oldest', 'name'];

const LAYOUTS: ReadonlyArray<{ value: 'grid' | 'list'; title: string; icon: ReactNode }> = [
  { value: 'grid', title: 'Grid View', icon: <LayoutGrid size={15} /> },
  { value: 'list', title: 'List View', icon: <List size={15} /> },
];

const SIZES: readonly CardSize[] = ['S', 'M', 'L'];

const ASPECTS: ReadonlyArray<{ value: AspectRatio; title: string; icon: ReactNode }> = [
  { value: 'wide', title: 'Wide', icon: <RectangleHorizontal size={15} /> },
  { value: 'square', title: 'Square', icon: <Square size={13} /> },
  { value: 'portrait', title: 'Portrait', icon: <RectangleVertical size={15} /> },
];

const SCALES: ReadonlyArray<{ value: ThumbnailScale; label: string }> = [
  { value: 'fill', label: 'Fill' },
  { value: 'fit', label: 'Fit' },
];

type ToggleSetting = 'showCardInfo' | 'showThumbnails' | 'showStatus' | 'showScribing';

const TOGGLES: ReadonlyArray<{ setting: ToggleSetting; title: string; icon: ReactNode }> = [
  { setting: 'showCardInfo', title: 'Toggle Info', icon: <Info size={15} /> },
  { setting: 'showThumbnails', title: 'Toggle Thumbnails', icon: <Image size={15} /> },
  { setting: 'showStatus', title: 'Toggle Status', icon: <Tag size={15} /> },
  { setting: 'showScribing', title: 'Toggle Scrub Preview', icon: <Film size={15} /> },
];

const capitalised = (value: string) => value.charAt(0).toUpperCase() + value.slice(1);

function Rule() {
  return <div className="mx-1 h-5 w-px shrink-0 bg-border" aria-hidden="true" />;
}

function Group({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div role="group" aria-label={label} className="flex shrink-0 items-center gap-0.5">
      {children}
    </div>
  );
}

const ICON_BUTTON = 'h-7 w-7';
const TEXT_BUTTON = 'h-7 min-w-7 px-2';

interface HoverMenuProps<T extends string> {
  label: string;
  value: T;
  options: readonly T[];
  onChange: (value: T) => void;
}

// A filter button whose menu is open while the pointer rests on the button or the menu, or while the
// keyboard focus is inside; a click on the button opens it too, for a pointer that cannot hover.
function HoverMenu<T extends string>({ label, value, options, onChange }: HoverMenuProps<T>) {
  const [open, setOpen] = useState(false);
  const hovered = useRef(false);
  return (
    <div
      onMouseEnter={() => {
        hovered.current = true;
        setOpen(true);
      }}
      onMouseLeave={() => {
        hovered.current = false;
        setOpen(false);
      }}
      onFocus={() => setOpen(true)}
      onBlur={(event) => {
        if (!event.currentTarget.contains(event.relatedTarget as Node | null)) setOpen(false);
      }}
      onKeyDown={(event) => {
        if (event.key === 'Escape') setOpen(false);
      }}
    >
      <Dropdown
        isOpen={open}
        onToggle={(next) => setOpen(next || hovered.current)}
        // The menu hangs below the button's left edge; its invisible top strip bridges the gap, so the
        // pointer can travel from the button into the menu without closing it.
        menuClassName="left-0 right-auto origin-top-left overflow-visible before:absolute before:inset-x-0 before:-top-1.5 before:h-1.5 before:content-['']"
        trigger={
          <Button size="sm" variant="outline" aria-haspopup="menu" aria-expanded={open} className="h-7 gap-1">
            <span className="text-muted-foreground">{label}</span>
            {capitalised(value)}
            <ChevronDown size={12} className="text-muted-foreground" />
          </Button>
        }
      >
        {options.map((option) => (
          <DropdownItem
            key={option}
            role="menuitemradio"
            aria-checked={option === value}
            className={cn('capitalize', option === value && 'bg-brand/10 text-brand hover:bg-brand/15 focus-visible:bg-brand/15')}
            onClick={() => {
              onChange(option);
              setOpen(false);
            }}
          >
            {option}
          </DropdownItem>
        ))}
      </Dropdown>
    </div>
  );
}

// Below this width the card options (size, aspect ratio, scale and the four toggles) fold into one
// menu, so that the toolbar keeps to two rows: the view's controls, then the search and buttons.
const FOLD_BELOW_PX = 640;

type CardOptionProps = Pick<ViewToolbarProps, 'viewSettings' | 'onChangeViewSettings'>;

function LayoutGroup({ layout, onChangeLayout }: Pick<ViewToolbarProps, 'layout' | 'onChangeLayout'>) {
  return (
    <Group label="Layout">
      {LAYOUTS.map(({ value, title, icon }) => (
        <Button
          key={value}
          size="icon"
          className={ICON_BUTTON}
          title={title}
          aria-label={title}
          pressed={layout === value}
          onClick={() => onChangeLayout(value)}
        >
          {icon}
        </Button>
      ))}
    </Group>
  );
}

function CardSizeGroup({ viewSettings, onChangeViewSettings }: CardOptionProps) {
  return (
    <Group label="Card size">
      {SIZES.map((size) => (
        <Button key={size} size="sm" className={TEXT_BUTTON} pressed={viewSettings.cardSize === size} onClick={() => onChangeViewSettings({ cardSize: size })}>
          {size}
        </Button>
      ))}
    </Group>
  );
}

function AspectRatioGroup({ viewSettings, onChangeViewSettings }: CardOptionProps) {
  return (
    <Group label="Aspect ratio">
      {ASPECTS.map(({ value, title, icon }) => (
        <Button
          key={value}
          size="icon"
          className={ICON_BUTTON}
          title={title}
          aria-label={title}
          pressed={viewSettings.aspectRatio === value}
          onClick={() => onChangeViewSettings({ aspectRatio: value })}
        >
          {icon}
        </Button>
      ))}
    </Group>
  );
}

function ThumbnailScaleGroup({ viewSettings, onChangeViewSettings }: CardOptionProps) {
  return (
    <Group label="Thumbnail scale">
      {SCALES.map(({ value, label }) => (
        <Button
          key={value}
          size="sm"
          className={TEXT_BUTTON}
          pressed={viewSettings.thumbnailScale === value}
          onClick={() => onChangeViewSettings({ thumbnailScale: value })}
        >
          {label}
        </Button>
      ))}
    </Group>
  );
}

function CardDetailsGroup({ viewSettings, onChangeViewSettings }: CardOptionProps) {
  return (
    <Group label="Card details">
      {TOGGLES.map(({ setting, title, icon }) => (
        <Button
          key={setting}
          size="icon"
          className={ICON_BUTTON}
          title={title}
          aria-label={title}
          pressed={viewSettings[setting]}
          onClick={() => onChangeViewSettings({ [setting]: !viewSettings[setting] })}
        >
          {icon}
        </Button>
      ))}
    </Group>
  );
}

function CardOptions({ folded, ...options }: CardOptionProps & { folded: boolean }) {
  // In the folded menu the groups stand one below the other, without the rules between them.
  const rule = folded ? null : <Rule />;
  return (
    <>
      <CardSizeGroup {...options} />
      {rule}
      <AspectRatioGroup {...options} />
      {rule}
      <ThumbnailScaleGroup {...options} />
      {rule}
      <CardDetailsGroup {...options} />
    </>
  );
}

interface CardOptionsMenuProps {
  open: boolean;
  onToggle: (open: boolean) => void;
  children: ReactNode;
}

// The folded card options behind one button.
function CardOptionsMenu({ open, onToggle, children }: CardOptionsMenuProps) {
  return (
    <Dropdown
      isOpen={open}
      onToggle={onToggle}
      menuClassName="left-0 right-auto origin-top-left flex min-w-0 flex-col items-start gap-1 p-1.5"
      trigger={
        <Button size="icon" className={ICON_BUTTON} title="Card Options" aria-label="Card Options" aria-haspopup="true" aria-expanded={open}>
          <SlidersHorizontal size={15} />
        </Button>
      }
    >
      {children}
    </Dropdown>
  );
}

function FiltersButton({ open, setOpen }: { open: boolean; setOpen: Dispatch<SetStateAction<boolean>> }) {
  return (
    <Button size="sm" className="h-7 gap-1 px-2" aria-expanded={open} onClick={() => setOpen((isOpen) => !isOpen)}>
      <Filter size={14} />
      Filters
      <ChevronDown size={12} className={cn('transition-transform duration-150', open && 'rotate-180')} />
    </Button>
  );
}

type FilterRowProps = Pick<ViewToolbarProps, 'statusFilter' | 'statusOptions' | 'onChangeStatusFilter' | 'sort' | 'onChangeSort'>;

function FilterRow({ statusFilter, statusOptions, onChangeStatusFilter, sort, onChangeSort }: FilterRowProps) {
  return (
    <div className="flex flex-wrap items-center gap-2 border-t border-border px-3 py-1.5" data-testid="filter-row">
      <HoverMenu label="Status: " value={statusFilter} options={statusOptions} onChange={onChangeStatusFilter} />
      <HoverMenu label="Sort: " value={sort} options={SORT_OPTIONS} onChange={onChangeSort} />
    </div>
  );
}

export function ViewToolbar({ viewSettings, onChangeViewSettings, layout, onChangeLayout, leading, trailing, ...filters }: ViewToolbarProps) {
  const [filtersOpen, setFiltersOpen] = useState(false);
  // Held here, not in the folded menu: the menu leaves the page while the toolbar is wide, and its open
  // state stays as it was for when the toolbar folds again.
  const [cardOptionsOpen, setCardOptionsOpen] = useState(false);
  const bar = useRef<HTMLDivElement>(null);
  const width = useElementWidth(bar);
  useToolbarInset(bar);
  const folded = width > 0 && width < FOLD_BELOW_PX;
  const cardOptions = <CardOptions viewSettings={viewSettings} onChangeViewSettings={onChangeViewSettings} folded={folded} />;
  return (
    <div ref={bar} className="shrink-0 border-b border-border" data-testid="view-toolbar" data-folded={folded || undefined}>
      <div className="flex flex-wrap items-center gap-x-3 gap-y-2 px-3 py-2">
        <div className="flex min-w-0 flex-wrap items-center gap-y-1.5">
          {leading && (
            <>
              <div className="flex shrink-0 items-center gap-0.5">{leading}</div>
              <Rule />
            </>
          )}
          <LayoutGroup layout={layout} onChangeLayout={onChangeLayout} />
          <Rule />
          {folded ? (
            <CardOptionsMenu open={cardOptionsOpen} onToggle={setCardOptionsOpen}>
              {cardOptions}
            </CardOptionsMenu>
          ) : (
            cardOptions
          )}
          <Rule />
          <FiltersButton open={filtersOpen} setOpen={setFiltersOpen} />
        </div>
        {trailing && <div className="ml-auto flex shrink-0 items-center gap-2">{trailing}</div>}
      </div>
      {filtersOpen && <FilterRow {...filters} />}
    </div>
  );
}
