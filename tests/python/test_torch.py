"""gorblet.torch: babble as a module of a batch's pipeline and clips of it as
a dataset, in DataLoaders of several workers."""

import numpy as np
import pytest

torch = pytest.importorskip("torch")

import gorblet  # noqa: E402
import gorblet.torch  # noqa: E402
from conftest import speech_like  # noqa: E402


@pytest.fixture(scope="module")
def pool4():
    return gorblet.Material([speech_like(3, 16000, seed=k) for k in range(4)], rate=16000)


class Utterances(torch.utils.data.Dataset):
    """The same utterance under babble, n times: whatever differs between
    items is the babble's."""

    def __init__(self, transform, n, rate=16000, length=16000):
        self.transform, self.n, self.rate = transform, n, rate
        self.clip = torch.from_numpy(speech_like(length / rate, rate, seed=9) * 0.5)

    def __len__(self):
        return self.n

    def __getitem__(self, k):
        return self.transform(self.clip, self.rate)


def loaded(dataset, workers, batch_size=4):
    loader = torch.utils.data.DataLoader(dataset, batch_size=batch_size, num_workers=workers)
    return [example for batch in loader for example in batch]


# Forked workers start with copies of the parent's transform: without a
# stream each, 4 workers gave 4 distinct outputs in 16.
def test_dataloader_workers_draw_their_own_streams_again_on_a_rerun(pool4):
    def run():
        return [x.numpy().tobytes()
                for x in loaded(Utterances(gorblet.AddBabble(pool4, 0.0, 10.0, seed=3), 16), 4)]

    first = run()
    assert len(set(first)) == 16
    assert run() == first


# Items that skip the babble and items that get it are collated into one
# batch: both float32 of the input's shape, whatever it came as.
@pytest.mark.parametrize("shape, rate", [((16000,), 16000), ((2, 44100), 44100)])
def test_a_half_applied_transform_collates(pool4, shape, rate):
    clip = torch.from_numpy(speech_like(shape[-1] / rate, rate, seed=2) * 0.5)
    clip = clip.to(torch.float64).expand(shape).contiguous()
    transform = gorblet.AddBabble(pool4, 0.0, 10.0, p=0.5, seed=1)

    class Same(Utterances):
        def __getitem__(self, k):
            return transform(clip, rate)

    batch = next(iter(torch.utils.data.DataLoader(Same(transform, 16), batch_size=16)))
    assert batch.dtype == torch.float32 and batch.shape == (16, *shape)
    changed = [not torch.equal(x, clip.float()) for x in batch]
    assert 0 < sum(changed) < 16


def test_the_module_gives_each_example_its_own_draws(pool4):
    module = gorblet.torch.AddBabble(pool4, 0.0, 10.0, seed=4, rate=22050)
    clip = torch.from_numpy(speech_like(1.0, 22050, seed=5) * 0.5)
    batch = clip.expand(3, 2, -1).contiguous()
    out = module(batch)
    assert out.dtype == torch.float32 and out.shape == batch.shape
    assert len({x.numpy().tobytes() for x in out}) == 3
    again = gorblet.torch.AddBabble(pool4, 0.0, 10.0, seed=4, rate=22050)(batch)
    assert torch.equal(out, again)
    with pytest.raises(ValueError, match="batch, channels, time"):
        module(clip)


def test_dataset_workers_split_one_stream(pool4):
    dataset = gorblet.torch.BabbleDataset(pool4, 0.5, talkers=2, seed=6, count=10)
    alone = [x.numpy().tobytes() for x in loaded(dataset, 0, batch_size=1)]
    split = [x.numpy().tobytes() for x in loaded(dataset, 3, batch_size=1)]
    assert len(alone) == 10 and len(set(alone)) == 10
    assert sorted(split) == sorted(alone)
    # Workers started by spawn take the dataset, its material with it, by
    # pickle.
    spawned = torch.utils.data.DataLoader(dataset, batch_size=1, num_workers=2,
                                          multiprocessing_context="spawn")
    assert sorted(x.numpy().tobytes() for batch in spawned for x in batch) == sorted(alone)
    clip = dataset.clip(0)
    assert clip.dtype == torch.float32 and clip.shape == (1, 8000)
    endless = iter(gorblet.torch.BabbleDataset(pool4, 0.1, seed=6))
    assert len({next(endless).numpy().tobytes() for _ in range(20)}) > 1
