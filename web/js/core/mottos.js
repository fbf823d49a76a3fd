// The mottos of the home panel and the one shown on a given day. Each pair is a Chinese and an English
// sentence, each written for its own language rather than translated. The choice depends only on the
// local calendar day: the same motto all day long, a new one at local midnight, no random source.
//
// The day is counted in calendar days, not in 24-hour periods: across a daylight-saving change a local
// day is 23 or 25 hours long, and counting hours would show the previous day's motto in the first hour
// after a spring change.
import { DAY_MS } from './util.js';

/** The thirty mottos, in order (rows 1 to 8 time and compounding, 9 to 13 writing down to understand,
 * 14 to 18 never making things up, 19 to 22 adding, removing and sorting, 23 to 27 slowness and
 * persistence, 28 to 30 tools and knowledge). */
export const MOTTOS = Object.freeze([
  ['不积跬步，无以至千里。', 'No step, no thousand miles.'],
  ['千里之行，始于足下。', 'A journey of a thousand miles begins beneath your feet.'],
  ['知识必须不断被改进、被挑战、被增加，否则它会消失。', 'Knowledge has to be improved, challenged and increased constantly, or it vanishes.'],
  ['一小步不算什么，但它是唯一算数的那一步。', 'One small step is nothing. It is also the only step that counts.'],
  ['你没有变聪明。你只是攒够了。', "You didn't get smarter. You just collected enough."],
  ['复利最不公平的地方是：前十年看起来什么都没发生。', 'The unfair thing about compounding: for the first ten years it looks like nothing is happening.'],
  ['我们如何度过每一天，就是我们如何度过一生。', 'How we spend our days is, of course, how we spend our lives.'],
  ['不是我们拥有的时间太短，而是我们浪费的太多。', 'It is not that we have a short time to live, but that we waste much of it.'],
  ['我引用别人，只是为了更准确地表达我自己。', 'I quote others only in order to better express myself.'],
  ['话会飞走，写下的留下。', 'Words fly away; written words remain.'],
  ['知识有两种：自己懂的，和知道去哪儿找的。', 'Knowledge is of two kinds: we know a subject ourselves, or we know where to find it.'],
  ['一个词真正的意思是：你能用它造一个正确的句子。', 'You only own a word when you can build a correct sentence with it.'],
  ['我语言的界限，就是我世界的界限。', 'The limits of my language mean the limits of my world.'],
  ['第一原则是：你不能骗自己 —— 而你是最容易被自己骗的人。', 'The first principle is that you must not fool yourself — and you are the easiest person to fool.'],
  ['宁可空着，也不要填错。', 'An empty entry beats a wrong one.'],
  ['不确定就写不确定。那也是一条知识。', "If you're unsure, write unsure. That is knowledge too."],
  ['一条编造的释义，会毁掉整本词典的可信度。', "One invented definition can ruin a whole dictionary's credibility."],
  ['空白不是失败，是位置。留着，等真的来了再填。', 'A blank is not a failure. It is a placeholder — leave it until the truth arrives.'],
  ['为学日益，为道日损。', 'To gain knowledge, add daily. To gain wisdom, subtract daily.'],
  ['分类不是为了整齐，是为了下次还能找到。', "You don't sort things to look tidy. You sort them to find them again."],
  ['词典不是仓库，是地图。地图的价值在于路和路之间连得上。', "A dictionary isn't a warehouse, it's a map — and a map is worth what its roads connect."],
  ['简单是终极的复杂。', 'Simplicity is the ultimate sophistication.'],
  ['我不怕练过一万种腿法的人，我怕把一种腿法练了一万次的人。', 'I fear not the man who practiced 10,000 kicks once, but the man who practiced one kick 10,000 times.'],
  ['搭巢没有捷径。第 100 根和第 1 根一样，都要弯腰捡。', 'There is no shortcut to a nest. The hundredth twig costs the same bend as the first.'],
  ['慢慢来，比较快。', 'Slow is smooth. Smooth is fast.'],
  ['别跟别人比词条数。跟三个月前的自己比。', "Don't compare your count with others'. Compare it with your own, three months ago."],
  ['锲而不舍，金石可镂。', 'Carve without ceasing, and you can engrave metal and stone.'],
  ['想从零做一个苹果派，得先发明宇宙。', 'If you wish to make an apple pie from scratch, you must first invent the universe.'],
  ['工具的最高境界，是你忘了它在。', "The best tool is the one you forget you're using."],
  ['好奇心不需要理由，但需要记录。', 'Curiosity needs no reason — but it does need a record.'],
].map(([zh, en]) => Object.freeze({ zh, en })));


function moment(date) {
  const d = date == null ? new Date() : new Date(date instanceof Date ? date.getTime() : date);
  // Something that is no moment at all shows today's motto rather than none.
  return Number.isNaN(d.getTime()) ? new Date() : d;
}

/**
 * The day of the year of a moment in local time: 1 on 1 January, 365 or 366 on 31 December. Counted on
 * the calendar (local year, month and day), so a 23- or 25-hour day still counts as one.
 */
export function dayOfYear(date) {
  const d = moment(date);
  const y = d.getFullYear();
  return Math.round((Date.UTC(y, d.getMonth(), d.getDate()) - Date.UTC(y - 1, 11, 31)) / DAY_MS);
}

/**
 * The motto of the local day of `date` (now when none is given): `{ zh, en }`.
 * @param {Date|number|string} [date]
 */
export function mottoOfDay(date) {
  return MOTTOS[dayOfYear(date) % MOTTOS.length];
}
