"""The patience game driven through the app framework and touches."""
import sys

import pytest
import surfer
import ui

from uiharness import fw  # noqa: F401 (fixture)

DOWN, MOVE, UP = surfer.TOUCH_DOWN, surfer.TOUCH_MOVE, surfer.TOUCH_UP


def card(rank, suit):
    return suit * 13 + rank


SPADES, HEARTS, DIAMONDS, CLUBS = range(4)


@pytest.fixture
def game(fw, monkeypatch):
    import c_uvo
    monkeypatch.setattr(c_uvo, 'seq_tick', lambda: 77)  # with the framework's clock: a fixed seed
    sys.modules.pop('solitaire', None)
    s = ui.start('solitaire')
    solitaire = sys.modules['solitaire']
    app = solitaire._view['app']()
    assert s is app.ui and s.active
    yield solitaire, app
    sys.modules.pop('solitaire', None)


def set_table(app, columns=None, down=None, stock=(), waste=(), foundations=None, fan=None):
    piles = [list(stock), list(waste)] + [list(f) for f in (foundations or [[]] * 4)]
    cols = [list(c) for c in (columns or [])] + [[] for _ in range(7 - len(columns or []))]
    app.piles[:] = piles + cols
    app.down[:] = list(down or [0] * 7)
    app.stats['fan'] = len(waste) if fan is None else fan
    app.history = []
    app.stats['won'] = False
    app.relayout()


def centre_of(app, c):
    n = app.sprites[c]
    return n.x_pos + 30, n.y_pos + 10


def drag(frm, to):
    surfer._touch(*frm, DOWN)
    mid = ((frm[0] + to[0]) // 2, (frm[1] + to[1]) // 2)
    surfer._touch(*mid, MOVE)
    surfer._touch(*to, MOVE)
    surfer._touch(*to, UP)


def tap(at):
    surfer._touch(*at, DOWN)
    surfer._touch(*at, UP)


def test_a_new_deal_is_seeded_and_laid_out(game):
    solitaire, app = game
    assert isinstance(solitaire.LEFT, int) and solitaire.LEFT == (ui.W - (7 * 100 + 6 * 22)) // 2
    assert [len(app.piles[6 + c]) for c in range(7)] == list(range(1, 8)) and app.down == list(range(7))
    assert len(app.piles[0]) == 24 and sorted(sum(app.piles, [])) == list(range(52))
    first = [list(p) for p in app.piles]
    app.games = 0
    app.new_game()
    assert app.piles == first  # the same seed deals the same game
    assert app.status_text == '0 moves   0 passes'
    assert set(solitaire._view) == {'relayout', 'piles', 'check_win', 'app', 'deal', 'undo', 'do_move',
                                    'new_game'}
    assert solitaire._view['piles']() is app.piles


@pytest.mark.parametrize('target,moves', [(card(7, CLUBS), True), (card(7, HEARTS), False)],
                         ids=['black-eight-takes-it', 'red-eight-refuses'])
def test_dropping_a_red_seven(game, target, moves):
    _, app = game
    seven = card(6, DIAMONDS)
    set_table(app, columns=[[seven], [card(3, SPADES), target]], down=[0, 1])
    drag(centre_of(app, seven), centre_of(app, target))
    if moves:
        assert app.piles[7] == [card(3, SPADES), target, seven] and app.stats['moves'] == 1
    else:
        assert app.piles[6] == [seven] and app.stats['moves'] == 0
        assert app.sprites[seven].x_pos == app.sprites[card(3, SPADES)].x_pos - 122  # snapped back


def test_a_run_moves_and_the_card_beneath_turns_up(game):
    _, app = game
    run = [card(9, HEARTS), card(8, SPADES), card(7, DIAMONDS)]
    set_table(app, columns=[[card(0, CLUBS), card(4, CLUBS)] + run, [card(10, CLUBS)]], down=[2, 0])
    drag(centre_of(app, run[0]), centre_of(app, card(10, CLUBS)))
    assert app.piles[7] == [card(10, CLUBS)] + run and app.down[0] == 1
    app.undo()
    assert app.piles[6][2:] == run and app.down[0] == 2 and app.stats['moves'] == 2


def test_tapping_sends_home_and_the_stock_deals(game):
    solitaire, app = game
    ace, two = card(0, HEARTS), card(1, HEARTS)
    set_table(app, columns=[[ace], [two]], stock=[card(5, CLUBS), card(9, SPADES), card(3, DIAMONDS)])
    tap(centre_of(app, ace))
    tap(centre_of(app, two))
    assert app.piles[2] == [ace, two]
    tap((solitaire.LEFT + 50, solitaire.TOP + 70))   # the stock: three cards to the waste
    assert app.piles[1] == [card(3, DIAMONDS), card(9, SPADES), card(5, CLUBS)] and app.stats['fan'] == 3
    assert app.status_text == '3 moves   0 passes'


def test_draw_three_with_two_left_deals_both(game):
    _, app = game
    set_table(app, stock=[card(1, SPADES), card(2, SPADES)], waste=[card(5, HEARTS)])
    app.deal()
    assert app.piles[0] == [] and app.piles[1] == [card(5, HEARTS), card(2, SPADES), card(1, SPADES)]
    assert app.stats['fan'] == 2


def test_undoing_a_recycle(game):
    _, app = game
    waste = [card(1, SPADES), card(2, SPADES), card(3, SPADES)]
    set_table(app, waste=waste)
    app.deal()                                   # the empty stock turns the waste over
    assert app.piles[0] == waste[::-1] and app.piles[1] == [] and app.stats['deals'] == 1
    assert app.status_text == '1 moves   1 passes'
    app.undo()
    assert app.piles[1] == waste and app.piles[0] == [] and app.stats['deals'] == 0
    assert app.stats['moves'] == 2 and app.stats['fan'] == 3


def test_a_long_column_is_squeezed_above_the_bottom(game):
    solitaire, app = game
    faces = [card(12 - k, SPADES if k % 2 else HEARTS) for k in range(12)]
    col = [card(k, CLUBS) for k in range(7)] + faces
    set_table(app, columns=[col], down=[7])
    offs = app.column_offsets(6)
    assert solitaire.TABLEAU_Y + offs[-1] + solitaire.CARD_H <= solitaire.BOTTOM
    assert offs == sorted(offs) and len(set(offs)) == len(offs)
    last = app.sprites[col[-1]]
    assert last.y_pos + solitaire.CARD_H <= solitaire.BOTTOM and col[-1] in app.shown


def test_klondike_win_cascade_then_message(game, monkeypatch):
    solitaire, app = game
    monkeypatch.setattr(ui, 'world_user', lambda: 'ann')
    stored = []
    monkeypatch.setattr(app.ui, 'kv_set', lambda key, value, done=None: stored.append((key, dict(value))))
    app.scores = {'bob': 4, 'cy': 1}
    fnd = [[card(r, s) for r in range(13)] for s in range(4)]
    fnd[3].pop()
    set_table(app, foundations=fnd, columns=[[card(12, CLUBS)]])
    app.do_move(6, 5)
    assert app.stats['won'] and app.cascade
    assert stored == [('high_scores', {'bob': 4, 'cy': 1, 'ann': 1})]
    for _ in range(600):
        ui.tick()
        if not app.cascade:
            break
    assert not app.cascade and app.message_lines[0] == 'You win!  1 moves'
    assert app.message_lines[1] == 'world wins:  bob 4    ann 1    cy 1'
    tap((10, 300))
    assert app.message_lines == []


def test_a_touch_stops_the_cascade(game):
    _, app = game
    fnd = [[card(r, s) for r in range(13)] for s in range(4)]
    set_table(app, foundations=fnd)
    app.check_win()
    for _ in range(10):
        ui.tick()
    assert app.cascade and app.flying
    tap((10, 300))
    assert not app.cascade and app.message_lines[0].startswith('You win!')
    assert len(app.message_lines) == 1  # nobody signed in: no world wins


def test_golf_rules_and_messages(game):
    _, app = game
    app.press('game')
    assert app.stats['game'] == 'golf' and not app.draw_shown
    assert [len(app.piles[6 + c]) for c in range(7)] == [5] * 7 and len(app.piles[1]) == 1
    assert app.labels['game'] == 'game: golf'
    ace, two, three, king = card(0, SPADES), card(1, HEARTS), card(2, CLUBS), card(12, DIAMONDS)
    for top, ok in ((ace, True), (three, True), (card(1, SPADES), False)):
        set_table(app, columns=[[two]], waste=[top])
        assert app.accepts(1, [two]) is ok
    set_table(app, columns=[[king]], waste=[ace])
    assert not app.accepts(1, [king])
    # a tap plays a column's top card onto the waste; with the columns empty the round is won
    set_table(app, columns=[[two]], waste=[ace], stock=[king])
    tap(centre_of(app, two))
    assert app.piles[1] == [ace, two] and app.message_lines == ['Round complete!  1 moves']
    assert app.status_text == '1 moves   1 in stock   0 left'
    app.clear_message()
    set_table(app, columns=[[king, card(5, CLUBS)]], waste=[ace])
    app.check_win()
    assert app.message_lines == ['Stuck  -  2 left']


def test_draw_button_and_new_game(game):
    _, app = game
    app.press('draw')
    assert app.stats['draw'] == 1 and app.labels['draw'] == 'draw 1'
    app.press('new')
    app.deal()
    assert len(app.piles[1]) == 1

