// The scrub preview of a video card: the pointer's place across the picture, the sprite sheet fetched on
// the first hover, and the sheet's frame under the pointer once the sheet is there.
import { useEffect, useRef, useState, type MouseEvent } from 'react';
import type { Video } from '../browsing/browsing-records';
import type { ThumbnailScale } from '../services/settings';
import { clampUnit, isSpriteUsable, scrubFrameLayout, spriteGridOf, type FrameLayout } from './video-card-display';

export interface ScrubPreview {
  /** The sheet's address, for the frame's background. */
  sprite: string;
  /** The frame to draw over the picture, or null while the picture shows. */
  frame: FrameLayout | null;
  /** Whether the line under the pointer is drawn, and where (0 to 1 across). */
  scrubbing: boolean;
  position: number;
  /** For the preview element. */
  handlers: {
    onMouseEnter: () => void;
    onMouseMove: (event: MouseEvent<HTMLDivElement>) => void;
    onMouseLeave: () => void;
  };
}

// The sheet is fetched on the first hover, not when the card is drawn, and again on a later hover after
// a failed fetch.
function useSpriteSheet(sprite: string, usable: boolean): { loaded: boolean; load: () => void } {
  const [loaded, setLoaded] = useState(false);
  const loading = useRef<HTMLImageElement | null>(null);

  // A new sheet address starts over.
  useEffect(() => {
    setLoaded(false);
    return () => {
      if (loading.current) loading.current.onload = null;
      loading.current = null;
    };
  }, [sprite]);

  const load = () => {
    if (!usable || loaded || loading.current) return;
    const image = new Image();
    loading.current = image;
    image.onload = () => {
      if (loading.current === image) setLoaded(true);
    };
    image.onerror = () => {
      // A later hover tries again.
      if (loading.current === image) loading.current = null;
    };
    image.src = sprite;
  };
  return { loaded, load };
}

// `enabled` is false where no frame may show (the setting is off, or the server has no finished video).
export function useScrubPreview(video: Video, enabled: boolean, scale: ThumbnailScale): ScrubPreview {
  const [hovering, setHovering] = useState(false);
  // The pointer across the preview (0 to 1) and the preview's size when it was measured.
  const [pointer, setPointer] = useState<{ position: number; width: number; height: number } | null>(null);
  const sprite = video.thumbnailSprite ?? '';
  const spriteUsable = isSpriteUsable(video);
  const sheet = useSpriteSheet(sprite, spriteUsable);

  const handlers = {
    onMouseEnter: () => {
      setHovering(true);
      sheet.load();
    },
    onMouseMove: (event: MouseEvent<HTMLDivElement>) => {
      const box = event.currentTarget.getBoundingClientRect();
      setPointer(box.width > 0 ? { position: clampUnit((event.clientX - box.left) / box.width), width: box.width, height: box.height } : null);
    },
    onMouseLeave: () => {
      setHovering(false);
      setPointer(null);
    },
  };

  const scrubbing = enabled && hovering && pointer !== null;
  const frame =
    scrubbing && spriteUsable && sheet.loaded
      ? scrubFrameLayout(pointer.position, video.duration as number, spriteGridOf(video.thumbnailSpriteData), pointer, scale)
      : null;
  return { sprite, frame, scrubbing, position: pointer?.position ?? 0, handlers };
}
