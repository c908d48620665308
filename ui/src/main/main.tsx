import { render } from 'preact';
import '../shared/fonts.css';
import '../shared/shared.css';
import './main.css';
import { App } from './App';

render(<App />, document.getElementById('root')!);
