import { render } from 'preact';
import '../shared/fonts.css';
import '../shared/shared.css';
import './toast.css';
import { loadCardFonts } from './cardFonts';
import { ToastApp } from './ToastApp';

loadCardFonts();
render(<ToastApp />, document.getElementById('root')!);
