import { render } from 'preact';
import '../shared/fonts.css';
import '../shared/shared.css';
import './toast.css';
import { ToastApp } from './ToastApp';

render(<ToastApp />, document.getElementById('root')!);
