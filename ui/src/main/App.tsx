import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { rendersInSoftware } from '../shared/bridge';
import { useEvent } from '../shared/events';
import { useClipList, useLiveState } from '../shared/feeds';
import { displayName } from '../shared/format';
import { watchLiveliness } from '../shared/liveFrame';
import { recentNames } from '../shared/names';
import { NoticeStack } from '../shared/notices/NoticeStack';
import { notify } from '../shared/notices/notices';
import { countRender } from '../shared/renderCount';
import type { Clip, StateSnapshot } from '../shared/types';
import { EditorView } from '../views/editor/EditorView';
import { AccountView } from '../views/account/AccountView';
import { LibraryView } from '../views/library/LibraryView';
import { NameDialog } from '../views/library/NameDialog';
import { LiveView } from '../views/live/LiveView';
import { SettingsView } from '../views/settings/SettingsView';
import { SharedView } from '../views/shared/SharedView';
import { ShortcutsView } from '../views/shortcuts/ShortcutsView';
import { SignInView } from '../views/signin/SignInView';
import { WhatsNewView } from '../views/whatsnew/WhatsNewView';
import { type AccountState, startAccount, useAccount } from '../cloud/account';
import { Navigation } from './Navigation';
import { usePageGuards } from './pageGuards';
import { UI_VERSION } from '../views/whatsnew/releases';
import type { Tab } from './tabs';
import { TitleBar } from './TitleBar';
import { UpdateBar } from './UpdateBar';
import { pageStorage, takeVersionNotice, VERSION_NOTICE_DELAY_MS } from './versionNotice';

function Frame() {
  return (
    <div class="frame" aria-hidden="true">
      <span class="frame-corner frame-tl" />
      <span class="frame-corner frame-br" />
    </div>
  );
}

/** A clip opened in the name dialog or the editor. Every opening gets a new
 *  serial, so opening the same clip again starts a fresh dialog or editor. */
interface ClipOpening {
  clip: Clip;
  serial: number;
}

/** The main window: title bar, navigation, one view at a time, notices and dialogs. */
export function App() {
  countRender('shell');
  const live = useLiveState();
  const clips = useClipList();
  const account = useAccount();
  const [newClips, setNewClips] = useState(0);
  const [flashes, setFlashes] = useState(0);
  const [naming, setNaming] = useState<ClipOpening | null>(null);
  // Counts openings of the name dialog and the editor alike.
  const openings = useRef(0);
  const openClip = (clip: Clip): ClipOpening => {
    openings.current += 1;
    return { clip, serial: openings.current };
  };
  const clipsRef = useRef(clips);
  clipsRef.current = clips;

  usePageGuards();
  useEffect(() => watchLiveliness(rendersInSoftware()), []);
  useEffect(() => startAccount(), []);

  const openNameDialog = (clip: Clip) => setNaming(openClip(clip));

  useEvent('clipped', (payload) => {
    if (payload?.kind === 'clip' && payload.clip) {
      const clip = payload.clip;
      setNewClips((count) => count + 1);
      setFlashes((count) => count + 1);
      notify({
        tone: 'ok',
        text: 'Clipped',
        bold: displayName(clip),
        action: { label: 'Name it', run: () => openNameDialog(clip) },
      });
      return;
    }
    if (payload?.kind === 'blocked' && payload.message) notify({ tone: 'bad', text: payload.message });
  });

  useEvent('notice', (payload) => {
    if (payload && typeof payload.text === 'string') notify({ text: payload.text, bold: payload.bold, tone: payload.tone ?? 'info' });
  });

  useEvent('name-clip', (id) => {
    const list = clipsRef.current;
    const clip = id == null ? list[0] : list.find((each) => each.id === id);
    if (clip) openNameDialog(clip);
  });

  if (!live || account.kind === 'loading') {
    return (
      <div class="app app-loading">
        <Frame />
        <TitleBar live={live} account={account} />
      </div>
    );
  }

  return (
    <FullShell
      live={live}
      clips={clips}
      account={account}
      newClips={newClips}
      resetNewClips={() => setNewClips(0)}
      flashes={flashes}
      naming={naming}
      openClip={openClip}
      closeNaming={(serial) => setNaming((current) => (current?.serial === serial ? null : current))}
    />
  );
}

interface ShellProps {
  live: StateSnapshot;
  clips: Clip[];
  account: AccountState;
  newClips: number;
  resetNewClips: () => void;
  flashes: number;
  naming: ClipOpening | null;
  openClip: (clip: Clip) => ClipOpening;
  closeNaming: (serial: number) => void;
}

function FullShell({ live, clips, account, newClips, resetNewClips, flashes, naming, openClip, closeNaming }: ShellProps) {
  countRender('shell');
  const [tab, setTab] = useState<Tab>('live');
  const [editor, setEditor] = useState<ClipOpening | null>(null);
  const viewArea = useRef<HTMLElement>(null);
  // One key per view shown: a new key is a new view (also the editor for another clip).
  const viewKey = tab === 'editor' ? `editor-${editor?.serial ?? 0}` : tab;

  // Every view opens at its top, not at the scroll position the previous view left the
  // view area at; before the first paint, so the new view is never seen scrolled.
  useLayoutEffect(() => {
    const area = viewArea.current;
    if (area) area.scrollTop = 0;
  }, [viewKey]);

  // Shown once, the first time the full window appears after an update.
  useEffect(() => {
    if (!takeVersionNotice(pageStorage(), UI_VERSION)) return;
    const timer = setTimeout(
      () =>
        notify({
          tone: 'info',
          text: 'Updated to',
          bold: `QUOM ${UI_VERSION}`,
          action: { label: "What's new", run: () => setTab('whatsnew') },
        }),
      VERSION_NOTICE_DELAY_MS,
    );
    return () => clearTimeout(timer);
  }, []);

  const openEditor = (clip: Clip) => {
    setEditor(openClip(clip));
    setTab('editor');
  };

  const namedClip = naming ? (clips.find((clip) => clip.id === naming.clip.id) ?? naming.clip) : null;

  return (
    <div class="app">
      <Frame />
      {flashes > 0 && <div key={flashes} class="clip-flash" aria-hidden="true" />}
      <TitleBar live={live} account={account} />
      <Navigation
        tab={tab}
        onSelect={setTab}
        account={account}
        clipCount={clips.length}
        showCounter={newClips > 0 && tab !== 'clips'}
        counterKey={newClips}
        onCounter={resetNewClips}
      />
      <main class="view-area" ref={viewArea}>
        <CurrentView
          key={viewKey}
          tab={tab}
          live={live}
          clips={clips}
          account={account}
          editor={editor}
          openEditor={openEditor}
          openSettings={() => setTab('settings')}
          back={() => setTab('clips')}
        />
      </main>
      <NoticeStack />
      {naming && namedClip && (
        <NameDialog
          key={naming.serial}
          clip={namedClip}
          recent={recentNames(clips)}
          openEditor={openEditor}
          onClosed={() => closeNaming(naming.serial)}
        />
      )}
      <UpdateBar />
    </div>
  );
}

interface ViewProps {
  tab: Tab;
  live: StateSnapshot;
  clips: Clip[];
  account: AccountState;
  editor: ClipOpening | null;
  openEditor: (clip: Clip) => void;
  openSettings: () => void;
  back: () => void;
}

function CurrentView({ tab, live, clips, account, editor, openEditor, openSettings, back }: ViewProps) {
  switch (tab) {
    case 'live':
      return <LiveView live={live} clips={clips} openEditor={openEditor} openSettings={openSettings} />;
    case 'clips':
      return <LibraryView live={live} clips={clips} openEditor={openEditor} />;
    case 'settings':
      return <SettingsView live={live} />;
    case 'shortcuts':
      return <ShortcutsView live={live} />;
    case 'whatsnew':
      return <WhatsNewView />;
    case 'editor': {
      const stored = editor?.clip;
      const clip = stored ? (clips.find((each) => each.id === stored.id) ?? stored) : null;
      return clip ? <EditorView clip={clip} back={back} signedIn={account.kind === 'in'} /> : null;
    }
    case 'shared':
      return account.kind === 'in' ? <SharedView account={account.account} /> : <SignInView />;
    case 'account':
      return account.kind === 'in' ? <AccountView account={account.account} /> : <SignInView />;
  }
}
